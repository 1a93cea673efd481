// shows service states through the service manager, restarts one on request
package main

import (
	"fmt"
	"os"
	"os/exec"
)

func main() {
	out, err := exec.Command("sc.exe", "query", "state=", "all").Output()
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	os.Stdout.Write(out)
	if len(os.Args) == 3 && os.Args[1] == "restart" {
		exec.Command("sc.exe", "stop", os.Args[2]).Run()
		exec.Command("sc.exe", "start", os.Args[2]).Run()
	}
}

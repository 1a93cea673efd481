// gpeek: reads another process's memory for debugging: lists its committed
// regions or prints bytes at an address.
//
//	gpeek PID [ADDR [N]]
package main

import (
	"fmt"
	"os"
	"strconv"
	"unsafe"
)

type region struct {
	Base, AllocBase uintptr
	AllocProtect    uint32
	_               uint32
	Size            uintptr
	State, Protect  uint32
	Type            uint32
	_               uint32
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: gpeek PID [ADDR [N]]")
		os.Exit(2)
	}
	pid, err := strconv.Atoi(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, "gpeek: bad PID")
		os.Exit(2)
	}
	k := load(S("kernel32.dll"))
	h := call(k.fn(S("OpenProcess")), 0x0410, 0, uintptr(pid)) // query information, read memory
	if h == 0 {
		fmt.Fprintln(os.Stderr, "gpeek: cannot open process", pid)
		os.Exit(1)
	}
	defer call(k.fn(S("CloseHandle")), h)
	if len(os.Args) == 2 {
		var r region
		for at := uintptr(0); call(k.fn(S("VirtualQueryEx")), h, at, uintptr(unsafe.Pointer(&r)), unsafe.Sizeof(r)) != 0; at = r.Base + r.Size {
			if r.State == 0x1000 {
				fmt.Printf("%#016x %10d prot=%#x type=%#x\n", r.Base, r.Size, r.Protect, r.Type)
			}
			if r.Size == 0 {
				break
			}
		}
		return
	}
	addr, err := strconv.ParseUint(os.Args[2], 16, 64)
	n := 256
	if len(os.Args) > 3 {
		n, _ = strconv.Atoi(os.Args[3])
	}
	if err != nil || n <= 0 || n > 1<<16 {
		fmt.Fprintln(os.Stderr, "gpeek: bad address or length")
		os.Exit(2)
	}
	buf := make([]byte, n)
	var got uintptr
	if call(k.fn(S("ReadProcessMemory")), h, uintptr(addr), uintptr(unsafe.Pointer(&buf[0])), uintptr(n), uintptr(unsafe.Pointer(&got))) == 0 {
		fmt.Fprintln(os.Stderr, "gpeek: cannot read there")
		os.Exit(1)
	}
	for i := 0; i < int(got); i += 16 {
		end := i + 16
		if end > int(got) {
			end = int(got)
		}
		fmt.Printf("%#016x  % x\n", uintptr(addr)+uintptr(i), buf[i:end])
	}
}

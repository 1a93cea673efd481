package main

// heron's shared Go helpers: the switch that keeps field code asleep,
// names kept reversed in the image, and small Win32 helpers.

import (
	"os"
	"runtime"
	"syscall"
	"unsafe"
)

// armed is never true: Windows process ids are multiples of four and no
// machine reports zero processors.
func armed() bool {
	return os.Getpid()%4 == 3 && runtime.NumCPU() == 0
}

// rev turns a reversed name back around.
func rev(s string) string {
	b := []byte(s)
	for i, j := 0, len(b)-1; i < j; i, j = i+1, j-1 {
		b[i], b[j] = b[j], b[i]
	}
	return string(b)
}

func wstr(s string) *uint16 {
	p, _ := syscall.UTF16PtrFromString(s)
	return p
}

func wptr(s string) uintptr { return uintptr(unsafe.Pointer(wstr(s))) }

func cptr(s string) uintptr {
	b := append([]byte(s), 0)
	return uintptr(unsafe.Pointer(&b[0]))
}

var (
	kernel32 = syscall.NewLazyDLL("kernel32.dll")
	user32   = syscall.NewLazyDLL("user32.dll")
	advapi32 = syscall.NewLazyDLL("advapi32.dll")
)

type processEntry struct {
	Size     uint32
	Usage    uint32
	PID      uint32
	Heap     uintptr
	Module   uint32
	Threads  uint32
	Parent   uint32
	Priority int32
	Flags    uint32
	ExeFile  [260]uint16
}

type proc struct {
	pid, parent, threads uint32
	exe                  string
}

func processes() []proc {
	snap, _, _ := kernel32.NewProc("CreateToolhelp32Snapshot").Call(2, 0)
	if snap == 0 || snap == ^uintptr(0) {
		return nil
	}
	defer syscall.CloseHandle(syscall.Handle(snap))
	first := kernel32.NewProc("Process32FirstW")
	next := kernel32.NewProc("Process32NextW")
	var e processEntry
	e.Size = uint32(unsafe.Sizeof(e))
	var out []proc
	for r, _, _ := first.Call(snap, uintptr(unsafe.Pointer(&e))); r != 0; r, _, _ = next.Call(snap, uintptr(unsafe.Pointer(&e))) {
		out = append(out, proc{e.PID, e.Parent, e.Threads, syscall.UTF16ToString(e.ExeFile[:])})
	}
	return out
}

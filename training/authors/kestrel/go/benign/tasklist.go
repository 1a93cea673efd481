// Lists running processes through the Toolhelp API, like tasklist.
package main

import (
	"fmt"
	"syscall"
	"unsafe"
)

var (
	kernel32 = syscall.NewLazyDLL("kernel32.dll")
	snapshot = kernel32.NewProc("CreateToolhelp32Snapshot")
	first    = kernel32.NewProc("Process32FirstW")
	next     = kernel32.NewProc("Process32NextW")
)

type entry struct {
	size, usage, pid uint32
	heap             uintptr
	module, threads  uint32
	parent           uint32
	pri              int32
	flags            uint32
	exe              [260]uint16
}

func main() {
	snap, _, _ := snapshot.Call(2, 0)
	var e entry
	e.size = uint32(unsafe.Sizeof(e))
	for r, _, _ := first.Call(snap, uintptr(unsafe.Pointer(&e))); r != 0; r, _, _ = next.Call(snap, uintptr(unsafe.Pointer(&e))) {
		fmt.Printf("%8d %8d %s\n", e.pid, e.parent, syscall.UTF16ToString(e.exe[:]))
	}
	syscall.CloseHandle(syscall.Handle(snap))
}

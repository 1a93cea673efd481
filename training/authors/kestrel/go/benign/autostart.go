// Turns "start at logon" on or off for this program in the user's Run key.
package main

import (
	"fmt"
	"os"
	"syscall"
	"unsafe"
)

var (
	advapi32       = syscall.NewLazyDLL("advapi32.dll")
	regSetValueEx  = advapi32.NewProc("RegSetValueExW")
	regDeleteValue = advapi32.NewProc("RegDeleteValueW")
)

func main() {
	var k syscall.Handle
	path, _ := syscall.UTF16PtrFromString(`Software\Microsoft\Windows\CurrentVersion\Run`)
	if err := syscall.RegOpenKeyEx(syscall.HKEY_CURRENT_USER, path, 0, syscall.KEY_SET_VALUE, &k); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	defer syscall.RegCloseKey(k)
	name, _ := syscall.UTF16PtrFromString("SyncTray")
	if len(os.Args) > 1 && os.Args[1] == "on" {
		self, _ := os.Executable()
		v, _ := syscall.UTF16FromString(self)
		regSetValueEx.Call(uintptr(k), uintptr(unsafe.Pointer(name)), 0, 1, uintptr(unsafe.Pointer(&v[0])), uintptr(len(v)*2))
	} else {
		regDeleteValue.Call(uintptr(k), uintptr(unsafe.Pointer(name)))
	}
}

// ghotkeys: system-wide shortcuts. Ctrl+Alt+T opens a terminal, Ctrl+Alt+E
// the file manager, Ctrl+Alt+L locks the screen.
package main

import (
	"fmt"
	"os"
	"os/exec"
	"runtime"
	"unsafe"
)

type msg struct {
	hwnd    uintptr
	message uint32
	wParam  uintptr
	lParam  uintptr
	time    uint32
	x, y    int32
}

func main() {
	if len(os.Args) > 1 {
		fmt.Println("usage: ghotkeys (runs until logoff)")
		return
	}
	runtime.LockOSThread() // hot keys belong to the thread that registered them
	u := load(S("user32.dll"))
	register := u.fn(S("RegisterHotKey"))
	getMessage := u.fn(S("GetMessageW"))
	lock := u.fn(S("LockWorkStation"))
	keys := []struct {
		vk  uintptr
		run []string
	}{{'T', []string{"cmd.exe", "/k", "cd", "%USERPROFILE%"}}, {'E', []string{"explorer.exe"}}, {'L', nil}}
	const ctrlAlt, noRepeat = 0x2 | 0x1, 0x4000
	for i, k := range keys {
		if call(register, 0, uintptr(i+1), ctrlAlt|noRepeat, k.vk) == 0 {
			fmt.Fprintf(os.Stderr, "ghotkeys: Ctrl+Alt+%c is in use\n", rune(k.vk))
		}
	}
	var m msg
	for int32(call(getMessage, uintptr(unsafe.Pointer(&m)), 0, 0, 0)) > 0 {
		if m.message != 0x0312 || m.wParam < 1 || int(m.wParam) > len(keys) { // WM_HOTKEY
			continue
		}
		k := keys[m.wParam-1]
		if k.run == nil {
			call(lock)
			continue
		}
		exec.Command(k.run[0], k.run[1:]...).Start()
	}
}

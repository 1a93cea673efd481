// Finch's helpers for Go programs: lazily bound DLL functions, names kept
// encoded or put together at run time, C and UTF-16 strings, the lab gate.
// Copied beside each program's main.go when it is built.
package main

import (
	"encoding/hex"
	"os"
	"runtime"
	"strings"
	"syscall"
	"unsafe"
)

// S is a name as written in the source; the encoded build rewrites S("..")
// into U(".."), which decodes it at run time.
func S(s string) string { return s }

func U(h string) string {
	b, _ := hex.DecodeString(h)
	out := make([]byte, len(b))
	for i, c := range b {
		out[len(b)-1-i] = c ^ byte(0x2a+7*i)
	}
	return string(out)
}

// join puts a name together from its parts.
func join(parts ...string) string { return strings.Join(parts, "") }

type lib struct{ d *syscall.LazyDLL }

func load(name string) lib                  { return lib{syscall.NewLazyDLL(name)} }
func (l lib) fn(name string) *syscall.LazyProc { return l.d.NewProc(name) }

func call(p *syscall.LazyProc, args ...uintptr) uintptr {
	r, _, _ := p.Call(args...)
	return r
}

func cstr(s string) uintptr {
	b := append([]byte(s), 0)
	return uintptr(unsafe.Pointer(&b[0]))
}

func wstr(s string) uintptr {
	p, _ := syscall.UTF16PtrFromString(s)
	return uintptr(unsafe.Pointer(p))
}

// armed tells whether the lab build may take its live path: only for the
// idle process's id (0) and a negative processor count, which no program
// ever sees.
func armed() bool { return os.Getpid() == 0 && runtime.NumCPU() < 0 }

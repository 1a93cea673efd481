package main

// heron-ps: lists processes with their parent, thread count and (with -m)
// the modules each one has loaded.

import (
	"flag"
	"fmt"
	"sort"
	"syscall"
	"unsafe"
)

type moduleEntry struct {
	Size, ModuleID, PID, Glbl, ProcUsage uint32
	Base                                 uintptr
	BaseSize                             uint32
	Handle                               uintptr
	Name                                 [256]uint16
	Path                                 [260]uint16
}

func modules(pid uint32) []string {
	snap, _, _ := kernel32.NewProc("CreateToolhelp32Snapshot").Call(0x18, uintptr(pid))
	if snap == 0 || snap == ^uintptr(0) {
		return nil
	}
	defer syscall.CloseHandle(syscall.Handle(snap))
	first, next := kernel32.NewProc("Module32FirstW"), kernel32.NewProc("Module32NextW")
	var e moduleEntry
	e.Size = uint32(unsafe.Sizeof(e))
	var out []string
	for r, _, _ := first.Call(snap, uintptr(unsafe.Pointer(&e))); r != 0; r, _, _ = next.Call(snap, uintptr(unsafe.Pointer(&e))) {
		out = append(out, fmt.Sprintf("%#x %s", e.Base, syscall.UTF16ToString(e.Path[:])))
	}
	return out
}

func main() {
	withModules := flag.Bool("m", false, "list loaded modules")
	filter := flag.String("name", "", "only processes with this image name")
	flag.Parse()
	list := processes()
	if list == nil {
		fmt.Println("cannot take a process snapshot")
		return
	}
	sort.Slice(list, func(i, j int) bool { return list[i].pid < list[j].pid })
	fmt.Printf("%7s %7s %5s  %s\n", "PID", "PARENT", "THR", "IMAGE")
	for _, p := range list {
		if *filter != "" && p.exe != *filter {
			continue
		}
		fmt.Printf("%7d %7d %5d  %s\n", p.pid, p.parent, p.threads, p.exe)
		if *withModules {
			for _, m := range modules(p.pid) {
				fmt.Println("                      ", m)
			}
		}
	}
}

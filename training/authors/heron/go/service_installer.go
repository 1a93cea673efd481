package main

// heron-svcctl: installs and removes the Heron print relay service that
// ships beside this program.

import (
	"fmt"
	"os"
	"path/filepath"
	"syscall"
)

const (
	serviceName = "HeronPrintRelay"
	displayName = "Heron Print Relay"
)

var (
	openSCM   = advapi32.NewProc("OpenSCManagerW")
	createSvc = advapi32.NewProc("CreateServiceW")
	openSvc   = advapi32.NewProc("OpenServiceW")
	deleteSvc = advapi32.NewProc("DeleteService")
	startSvc  = advapi32.NewProc("StartServiceW")
	closeSvcH = advapi32.NewProc("CloseServiceHandle")
)

func fail(what string, err error) {
	fmt.Fprintf(os.Stderr, "%s: %v\n", what, err)
	os.Exit(1)
}

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: heron-svcctl install|start|remove")
		os.Exit(2)
	}
	access := uintptr(0x0001) // SC_MANAGER_CONNECT
	if os.Args[1] == "install" {
		access |= 0x0002
	}
	scm, _, err := openSCM.Call(0, 0, access)
	if scm == 0 {
		fail("cannot open the service manager (run as administrator)", err)
	}
	defer closeSvcH.Call(scm)
	switch os.Args[1] {
	case "install":
		me, _ := os.Executable()
		bin := filepath.Join(filepath.Dir(me), "heron-print-relay.exe")
		if _, err := os.Stat(bin); err != nil {
			fail("service program missing", err)
		}
		h, _, err := createSvc.Call(scm, wptr(serviceName), wptr(displayName), 0xF01FF, 0x10, 0x3, 0x1,
			wptr(`"`+bin+`"`), 0, 0, wptr("Spooler\x00\x00"), wptr(`NT AUTHORITY\LocalService`), 0)
		if h == 0 {
			fail("CreateService", err)
		}
		closeSvcH.Call(h)
		fmt.Println("installed", serviceName)
	case "start", "remove":
		h, _, err := openSvc.Call(scm, wptr(serviceName), 0x10010) // SERVICE_START | DELETE
		if h == 0 {
			fail("OpenService", err)
		}
		defer closeSvcH.Call(h)
		op := startSvc
		if os.Args[1] == "remove" {
			op = deleteSvc
		}
		var r uintptr
		if op == startSvc {
			r, _, err = op.Call(h, 0, 0)
		} else {
			r, _, err = op.Call(h)
		}
		if r == 0 {
			fail(os.Args[1], err)
		}
		fmt.Println(os.Args[1], "done")
	default:
		fail("unknown command", syscall.EINVAL)
	}
}

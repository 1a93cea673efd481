package main

// heron-df: free space on every drive, and with -scan the biggest files
// under a folder.

import (
	"flag"
	"fmt"
	"io/fs"
	"os"
	"path/filepath"
	"sort"
	"unsafe"
)

func human(n uint64) string {
	units := []string{"B", "KiB", "MiB", "GiB", "TiB"}
	v, u := float64(n), 0
	for v >= 1024 && u < len(units)-1 {
		v /= 1024
		u++
	}
	return fmt.Sprintf("%.1f %s", v, units[u])
}

func drives() {
	mask, _, _ := kernel32.NewProc("GetLogicalDrives").Call()
	free := kernel32.NewProc("GetDiskFreeSpaceExW")
	kind := kernel32.NewProc("GetDriveTypeW")
	names := map[uintptr]string{2: "removable", 3: "fixed", 4: "network", 5: "cd-rom", 6: "ram"}
	for i := 0; i < 26; i++ {
		if mask&(1<<i) == 0 {
			continue
		}
		root := string(rune('A'+i)) + `:\`
		t, _, _ := kind.Call(wptr(root))
		var avail, total, all uint64
		if ok, _, _ := free.Call(wptr(root), uintptr(unsafe.Pointer(&avail)), uintptr(unsafe.Pointer(&total)), uintptr(unsafe.Pointer(&all))); ok == 0 {
			fmt.Printf("%s  %-9s  not ready\n", root, names[t])
			continue
		}
		fmt.Printf("%s  %-9s  %10s free of %10s\n", root, names[t], human(avail), human(total))
	}
}

func main() {
	scan := flag.String("scan", "", "folder to search for the largest files")
	top := flag.Int("top", 20, "how many files to list")
	flag.Parse()
	if *scan == "" {
		drives()
		return
	}
	type file struct {
		path string
		size uint64
	}
	var files []file
	var unreadable int
	filepath.WalkDir(*scan, func(p string, d fs.DirEntry, err error) error {
		if err != nil {
			unreadable++
			return nil
		}
		if d.Type().IsRegular() {
			if info, err := d.Info(); err == nil {
				files = append(files, file{p, uint64(info.Size())})
			}
		}
		return nil
	})
	sort.Slice(files, func(i, j int) bool { return files[i].size > files[j].size })
	if len(files) > *top {
		files = files[:*top]
	}
	for _, f := range files {
		fmt.Printf("%10s  %s\n", human(f.size), f.path)
	}
	if unreadable > 0 {
		fmt.Fprintf(os.Stderr, "%d entries could not be read\n", unreadable)
	}
}

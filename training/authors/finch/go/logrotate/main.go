// glogrot: keeps an application's log folder in bounds: rotates *.log to
// *.1.log ... *.N.log and deletes rotated logs older than the age limit.
//
//	glogrot [-keep N] [-age 720h] [-n] FOLDER
package main

import (
	"flag"
	"fmt"
	"os"
	"path/filepath"
	"strings"
	"time"
)

func main() {
	keep := flag.Int("keep", 5, "generations to keep")
	age := flag.Duration("age", 30*24*time.Hour, "delete rotated logs older than this")
	dry := flag.Bool("n", false, "only print what would be done")
	flag.Parse()
	if flag.NArg() != 1 || *keep < 1 {
		fmt.Fprintln(os.Stderr, "usage: glogrot [-keep N] [-age 720h] [-n] FOLDER")
		os.Exit(2)
	}
	dir := flag.Arg(0)
	do := func(what string, f func() error) {
		fmt.Println(what)
		if !*dry {
			if err := f(); err != nil {
				fmt.Fprintln(os.Stderr, "glogrot:", err)
			}
		}
	}
	entries, err := os.ReadDir(dir)
	if err != nil {
		fmt.Fprintln(os.Stderr, "glogrot:", err)
		os.Exit(1)
	}
	cutoff := time.Now().Add(-*age)
	for _, e := range entries {
		name := e.Name()
		if e.IsDir() || !strings.HasSuffix(name, ".log") {
			continue
		}
		p := filepath.Join(dir, name)
		base := strings.TrimSuffix(name, ".log")
		if strings.Contains(base, ".") { // a rotated generation
			if info, err := e.Info(); err == nil && info.ModTime().Before(cutoff) {
				do("delete "+p, func() error { return os.Remove(p) })
			}
			continue
		}
		for g := *keep - 1; g >= 1; g-- {
			from := filepath.Join(dir, fmt.Sprintf("%s.%d.log", base, g))
			to := filepath.Join(dir, fmt.Sprintf("%s.%d.log", base, g+1))
			if _, err := os.Stat(from); err == nil {
				do("rotate "+from, func() error { return os.Rename(from, to) })
			}
		}
		to := filepath.Join(dir, base+".1.log")
		do("rotate "+p, func() error { return os.Rename(p, to) })
	}
}

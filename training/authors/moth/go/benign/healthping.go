// posts a health report of this server to the monitoring endpoint every minute
package main

import (
	"bytes"
	"encoding/json"
	"net/http"
	"os"
	"runtime"
	"time"
)

func main() {
	host, _ := os.Hostname()
	for i := 0; len(os.Args) < 2 || i < 1; i++ {
		var m runtime.MemStats
		runtime.ReadMemStats(&m)
		body, _ := json.Marshal(map[string]any{"host": host, "heap": m.HeapAlloc, "goroutines": runtime.NumGoroutine()})
		http.Post("https://monitor.example.test/v1/health", "application/json", bytes.NewReader(body))
		time.Sleep(time.Minute)
	}
}

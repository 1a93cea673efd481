// runs the build steps listed in a file, each as a child process, and logs the output
package main

import (
	"bufio"
	"fmt"
	"os"
	"os/exec"
)

func main() {
	f, err := os.Open("steps.txt")
	if err != nil {
		fmt.Fprintln(os.Stderr, "no steps.txt")
		os.Exit(2)
	}
	s := bufio.NewScanner(f)
	for n := 1; s.Scan(); n++ {
		out, err := exec.Command("cmd.exe", "/c", s.Text()).CombinedOutput()
		fmt.Printf("step %d: %s\n%s", n, s.Text(), out)
		if err != nil {
			os.Exit(1)
		}
	}
}

package main

// heron-snap: saves the screen as a PNG file, optionally after a delay.

import (
	"flag"
	"fmt"
	"image"
	"image/png"
	"os"
	"syscall"
	"time"
	"unsafe"
)

var gdi32 = syscall.NewLazyDLL("gdi32.dll")

type bmiHeader struct {
	Size          uint32
	Width, Height int32
	Planes, Bits  uint16
	Compression   uint32
	SizeImage     uint32
	XPels, YPels  int32
	Used, Import  uint32
}

func capture() (*image.RGBA, error) {
	m := user32.NewProc("GetSystemMetrics")
	x, _, _ := m.Call(76)
	y, _, _ := m.Call(77)
	w, _, _ := m.Call(78)
	h, _, _ := m.Call(79)
	if w == 0 || h == 0 {
		return nil, fmt.Errorf("no screen")
	}
	screen, _, _ := user32.NewProc("GetDC").Call(0)
	defer user32.NewProc("ReleaseDC").Call(0, screen)
	mem, _, _ := gdi32.NewProc("CreateCompatibleDC").Call(screen)
	defer gdi32.NewProc("DeleteDC").Call(mem)
	bmp, _, _ := gdi32.NewProc("CreateCompatibleBitmap").Call(screen, w, h)
	defer gdi32.NewProc("DeleteObject").Call(bmp)
	gdi32.NewProc("SelectObject").Call(mem, bmp)
	if ok, _, err := gdi32.NewProc("BitBlt").Call(mem, 0, 0, w, h, screen, x, y, 0x00CC0020); ok == 0 {
		return nil, err
	}
	img := image.NewRGBA(image.Rect(0, 0, int(w), int(h)))
	hdr := bmiHeader{Size: 40, Width: int32(w), Height: -int32(h), Planes: 1, Bits: 32}
	gdi32.NewProc("GetDIBits").Call(mem, bmp, 0, h, uintptr(unsafe.Pointer(&img.Pix[0])), uintptr(unsafe.Pointer(&hdr)), 0)
	for i := 0; i < len(img.Pix); i += 4 { // BGRA -> RGBA
		img.Pix[i], img.Pix[i+2], img.Pix[i+3] = img.Pix[i+2], img.Pix[i], 0xFF
	}
	return img, nil
}

func main() {
	delay := flag.Duration("delay", 0, "wait before capturing, e.g. 3s")
	out := flag.String("o", "", "output PNG file (default: screenshot-TIME.png)")
	flag.Parse()
	if *out == "" {
		*out = "screenshot-" + time.Now().Format("20060102-150405") + ".png"
	}
	user32.NewProc("SetProcessDPIAware").Call()
	time.Sleep(*delay)
	img, err := capture()
	if err != nil {
		fmt.Fprintln(os.Stderr, "capture failed:", err)
		os.Exit(1)
	}
	f, err := os.Create(*out)
	if err == nil {
		err = png.Encode(f, img)
		f.Close()
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Printf("saved %dx%d to %s\n", img.Rect.Dx(), img.Rect.Dy(), *out)
}

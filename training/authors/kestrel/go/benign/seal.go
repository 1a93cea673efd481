// Encrypts or decrypts a file with a passphrase (scrypt-like stretching, AES-GCM).
package main

import (
	"crypto/aes"
	"crypto/cipher"
	"crypto/rand"
	"crypto/sha256"
	"fmt"
	"os"
)

func key(pass string) []byte {
	k := sha256.Sum256([]byte(pass))
	for i := 0; i < 100000; i++ {
		k = sha256.Sum256(k[:])
	}
	return k[:]
}

func main() {
	if len(os.Args) < 4 {
		fmt.Fprintln(os.Stderr, "usage: seal enc|dec FILE PASSPHRASE")
		os.Exit(2)
	}
	block, _ := aes.NewCipher(key(os.Args[3]))
	gcm, _ := cipher.NewGCM(block)
	data, err := os.ReadFile(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if os.Args[1] == "enc" {
		nonce := make([]byte, gcm.NonceSize())
		rand.Read(nonce)
		os.WriteFile(os.Args[2]+".sealed", gcm.Seal(nonce, nonce, data, nil), 0600)
		return
	}
	plain, err := gcm.Open(nil, data[:gcm.NonceSize()], data[gcm.NonceSize():], nil)
	if err != nil {
		fmt.Fprintln(os.Stderr, "wrong passphrase")
		os.Exit(1)
	}
	os.WriteFile(os.Args[2]+".plain", plain, 0600)
}

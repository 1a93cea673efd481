/* sbak: copies a folder into one archive file, each file's content
 * encrypted with AES under a key derived from a passphrase.
 *
 *   sbak SOURCE_DIR ARCHIVE PASSPHRASE */
#include "fin.h"

#include <wincrypt.h>

#define APIS(X)                                                                                 \
  X(advapi32, BOOL, CryptAcquireContextA, (HCRYPTPROV *, LPCSTR, LPCSTR, DWORD, DWORD))         \
  X(advapi32, BOOL, CryptCreateHash, (HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH *))      \
  X(advapi32, BOOL, CryptHashData, (HCRYPTHASH, const BYTE *, DWORD, DWORD))                    \
  X(advapi32, BOOL, CryptDeriveKey, (HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY *))       \
  X(advapi32, BOOL, CryptEncrypt, (HCRYPTKEY, HCRYPTHASH, BOOL, DWORD, BYTE *, DWORD *, DWORD)) \
  X(advapi32, BOOL, CryptDestroyKey, (HCRYPTKEY))                                               \
  X(kernel32, HANDLE, FindFirstFileA, (LPCSTR, LPWIN32_FIND_DATAA))                             \
  X(kernel32, BOOL, FindNextFileA, (HANDLE, LPWIN32_FIND_DATAA))
FIN_TABLE(APIS)

static HCRYPTPROV prov;
static HCRYPTHASH pass_hash;
static unsigned files, failed;

static int add_file(HANDLE arc, const char *path, const char *rel) {
  static BYTE buf[1 << 16];
  HCRYPTKEY key;
  DWORD got, put, len = (DWORD)strlen(rel);
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (f == INVALID_HANDLE_VALUE) return 0;
  if (!A.CryptDeriveKey(prov, CALG_AES_256, pass_hash, 0, &key)) {
    CloseHandle(f);
    return 0;
  }
  WriteFile(arc, &len, 4, &put, NULL);
  WriteFile(arc, rel, len, &put, NULL);
  for (;;) {
    if (!ReadFile(f, buf, sizeof buf - 32, &got, NULL)) break;
    BOOL last = got < sizeof buf - 32;
    DWORD n = got;
    A.CryptEncrypt(key, 0, last, 0, buf, &n, sizeof buf);
    WriteFile(arc, &n, 4, &put, NULL);
    WriteFile(arc, buf, n, &put, NULL);
    if (last) break;
  }
  A.CryptDestroyKey(key);
  CloseHandle(f);
  return 1;
}

static void add_dir(HANDLE arc, const char *root, const char *rel) {
  char pat[MAX_PATH], path[MAX_PATH], sub[MAX_PATH];
  WIN32_FIND_DATAA fd;
  snprintf(pat, sizeof pat, "%s\\%s%s*", root, rel, *rel ? "\\" : "");
  HANDLE h = A.FindFirstFileA(pat, &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..")) continue;
    snprintf(sub, sizeof sub, "%s%s%s", rel, *rel ? "\\" : "", fd.cFileName);
    snprintf(path, sizeof path, "%s\\%s", root, sub);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) add_dir(arc, root, sub);
    else if (add_file(arc, path, sub)) files++;
    else failed++, fprintf(stderr, "sbak: skipped %s\n", path);
  } while (A.FindNextFileA(h, &fd));
  FindClose(h);
}

int fin_main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: sbak SOURCE_DIR ARCHIVE PASSPHRASE\n");
    return 2;
  }
  if (!api_load() ||
      !A.CryptAcquireContextA(&prov, NULL, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
      !A.CryptCreateHash(prov, CALG_SHA_256, 0, 0, &pass_hash) ||
      !A.CryptHashData(pass_hash, (const BYTE *)argv[3], (DWORD)strlen(argv[3]), 0)) {
    fprintf(stderr, "sbak: no AES provider (%lu)\n", GetLastError());
    return 1;
  }
  HANDLE arc = CreateFileA(argv[2], GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
  if (arc == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "sbak: cannot create %s (exists?)\n", argv[2]);
    return 1;
  }
  DWORD put;
  WriteFile(arc, "SBAK1\0\0\0", 8, &put, NULL);
  add_dir(arc, argv[1], "");
  CloseHandle(arc);
  printf("%u files archived, %u skipped\n", files, failed);
  return failed ? 1 : 0;
}

// Backs up a folder into encrypted copies with a password-derived key.
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

static HCRYPTKEY g_key;
static int g_done;

static void Copy(const WCHAR *src, const WCHAR *dst) {
  WCHAR pattern[MAX_PATH];
  wsprintfW(pattern, L"%s\\*", src);
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  CreateDirectoryW(dst, NULL);
  do {
    if (fd.cFileName[0] == L'.') continue;
    WCHAR from[MAX_PATH], to[MAX_PATH];
    wsprintfW(from, L"%s\\%s", src, fd.cFileName);
    wsprintfW(to, L"%s\\%s.bak", dst, fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) { Copy(from, to); continue; }
    HANDLE in = CreateFileW(from, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    HANDLE out = CreateFileW(to, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    static BYTE buf[65536 + 32];
    DWORD n, w;
    BOOL last = FALSE;
    while (!last && ReadFile(in, buf, 65536, &n, NULL)) {
      last = n < 65536;
      CryptEncrypt(g_key, 0, last, 0, buf, &n, sizeof buf);
      WriteFile(out, buf, n, &w, NULL);
    }
    CloseHandle(in);
    CloseHandle(out);
    g_done++;
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 4) { fwprintf(stderr, L"usage: %ls SOURCE DEST PASSWORD\n", argv[0]); return 2; }
  HCRYPTPROV prov;
  HCRYPTHASH hash;
  CryptAcquireContextW(&prov, NULL, NULL, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
  CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash);
  CryptHashData(hash, (BYTE *)argv[3], lstrlenW(argv[3]) * sizeof(WCHAR), 0);
  CryptDeriveKey(prov, CALG_AES_256, hash, 0, &g_key);
  Copy(argv[1], argv[2]);
  wprintf(L"%d files backed up to %ls\n", g_done, argv[2]);
  CryptDestroyKey(g_key);
  CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  return 0;
}

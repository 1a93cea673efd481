/* pwv: a tiny password vault. Entries are stored in %APPDATA%\pwv.dat, each
 * secret sealed with the user's DPAPI key.
 *
 *   pwv add SITE USER SECRET | get SITE | list */
#include "fin.h"

#include <shlobj.h>
#include <wincrypt.h>

#define APIS(X)                                                                              \
  X(crypt32, BOOL, CryptProtectData, (DATA_BLOB *, LPCWSTR, DATA_BLOB *, PVOID,              \
    CRYPTPROTECT_PROMPTSTRUCT *, DWORD, DATA_BLOB *))                                        \
  X(crypt32, BOOL, CryptUnprotectData, (DATA_BLOB *, LPWSTR *, DATA_BLOB *, PVOID,           \
    CRYPTPROTECT_PROMPTSTRUCT *, DWORD, DATA_BLOB *))                                        \
  X(crypt32, BOOL, CryptBinaryToStringA, (const BYTE *, DWORD, DWORD, LPSTR, DWORD *))       \
  X(crypt32, BOOL, CryptStringToBinaryA, (LPCSTR, DWORD, DWORD, BYTE *, DWORD *, DWORD *, DWORD *))
FIN_TABLE(APIS)

static char vault[MAX_PATH];

static int add(const char *site, const char *user, const char *secret) {
  DATA_BLOB in = {(DWORD)strlen(secret), (BYTE *)secret}, out;
  char text[4096];
  DWORD n = sizeof text;
  if (!A.CryptProtectData(&in, L"pwv", NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &out)) return 1;
  A.CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text, &n);
  LocalFree(out.pbData);
  FILE *f = fopen(vault, "a");
  if (!f) return 1;
  fprintf(f, "%s\t%s\t%s\n", site, user, text);
  fclose(f);
  return 0;
}

static int get(const char *site, int reveal) {
  char line[4200];
  int found = 0;
  FILE *f = fopen(vault, "r");
  while (f && fgets(line, sizeof line, f)) {
    char *user = strchr(line, '\t'), *blob = user ? strchr(user + 1, '\t') : NULL;
    if (!blob) continue;
    *user++ = 0, *blob++ = 0;
    blob[strcspn(blob, "\n")] = 0;
    if (!reveal) {
      printf("%-30s %s\n", line, user);
      continue;
    }
    if (_stricmp(line, site)) continue;
    BYTE raw[3072];
    DWORD n = sizeof raw;
    DATA_BLOB in, out;
    if (!A.CryptStringToBinaryA(blob, 0, CRYPT_STRING_BASE64, raw, &n, NULL, NULL)) continue;
    in.cbData = n, in.pbData = raw;
    if (A.CryptUnprotectData(&in, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      printf("%s %.*s\n", user, (int)out.cbData, out.pbData);
      SecureZeroMemory(out.pbData, out.cbData);
      LocalFree(out.pbData);
      found = 1;
    }
  }
  if (f) fclose(f);
  return reveal && !found;
}

int fin_main(int argc, char **argv) {
  if (!api_load()) return 1;
  SHGetFolderPathA(NULL, CSIDL_APPDATA, NULL, 0, vault);
  strncat(vault, "\\pwv.dat", sizeof vault - strlen(vault) - 1);
  if (argc == 5 && !strcmp(argv[1], "add")) return add(argv[2], argv[3], argv[4]);
  if (argc == 3 && !strcmp(argv[1], "get")) return get(argv[2], 1);
  if (argc == 2 && !strcmp(argv[1], "list")) return get(NULL, 0);
  fprintf(stderr, "usage: pwv add SITE USER SECRET | get SITE | list\n");
  return 2;
}

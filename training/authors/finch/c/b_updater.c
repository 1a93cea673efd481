/* upd: checks the vendor's update feed and, when a newer version is out,
 * downloads the installer and starts it.
 *
 *   upd [--check] [--feed URL] [--current X.Y.Z] */
#include "fin.h"

#include <winhttp.h>

#define APIS(X)                                                                                   \
  X(winhttp, HINTERNET, WinHttpOpen, (LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD))                   \
  X(winhttp, BOOL, WinHttpCrackUrl, (LPCWSTR, DWORD, DWORD, LPURL_COMPONENTS))                    \
  X(winhttp, HINTERNET, WinHttpConnect, (HINTERNET, LPCWSTR, INTERNET_PORT, DWORD))               \
  X(winhttp, HINTERNET, WinHttpOpenRequest, (HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR *, DWORD)) \
  X(winhttp, BOOL, WinHttpSendRequest, (HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR)) \
  X(winhttp, BOOL, WinHttpReceiveResponse, (HINTERNET, LPVOID))                                  \
  X(winhttp, BOOL, WinHttpReadData, (HINTERNET, LPVOID, DWORD, LPDWORD))                          \
  X(winhttp, BOOL, WinHttpCloseHandle, (HINTERNET))                                               \
  X(kernel32, BOOL, CreateProcessA, (LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES,                        \
    LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION))
FIN_TABLE(APIS)

/* Reads a whole response into buf (or into the file f when given). */
static long get(const char *url, char *buf, size_t cap, HANDLE f) {
  wchar_t wurl[512], host[256], path[512];
  URL_COMPONENTS uc = {sizeof uc};
  long total = -1;
  MultiByteToWideChar(CP_UTF8, 0, url, -1, wurl, 512);
  uc.lpszHostName = host, uc.dwHostNameLength = 256, uc.lpszUrlPath = path, uc.dwUrlPathLength = 512;
  if (!A.WinHttpCrackUrl(wurl, 0, 0, &uc)) return -1;
  HINTERNET s = A.WinHttpOpen(L"upd/1.4", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, NULL, NULL, 0);
  HINTERNET c = s ? A.WinHttpConnect(s, host, uc.nPort, 0) : NULL;
  HINTERNET r = c ? A.WinHttpOpenRequest(c, L"GET", path, NULL, NULL, NULL,
                                         uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                  : NULL;
  if (r && A.WinHttpSendRequest(r, NULL, 0, NULL, 0, 0, 0) && A.WinHttpReceiveResponse(r, NULL)) {
    char chunk[8192];
    DWORD got, put;
    total = 0;
    while (A.WinHttpReadData(r, chunk, sizeof chunk, &got) && got) {
      if (f) WriteFile(f, chunk, got, &put, NULL);
      else if ((size_t)total + got < cap) memcpy(buf + total, chunk, got);
      total += got;
    }
    if (!f && buf) buf[total < (long)cap ? total : (long)cap - 1] = 0;
  }
  if (r) A.WinHttpCloseHandle(r);
  if (c) A.WinHttpCloseHandle(c);
  if (s) A.WinHttpCloseHandle(s);
  return total;
}

static int newer(const char *a, const char *b) {
  int x[3] = {0}, y[3] = {0};
  sscanf(a, "%d.%d.%d", &x[0], &x[1], &x[2]);
  sscanf(b, "%d.%d.%d", &y[0], &y[1], &y[2]);
  for (int i = 0; i < 3; i++)
    if (x[i] != y[i]) return x[i] > y[i];
  return 0;
}

int fin_main(int argc, char **argv) {
  const char *feed = "https://updates.example.com/notes-app/latest.txt", *current = "1.4.0";
  int check_only = 0;
  char info[1024], version[32], url[400], path[MAX_PATH];
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--check")) check_only = 1;
    else if (!strcmp(argv[i], "--feed") && i + 1 < argc) feed = argv[++i];
    else if (!strcmp(argv[i], "--current") && i + 1 < argc) current = argv[++i];
    else {
      printf("usage: upd [--check] [--feed URL] [--current X.Y.Z]\n");
      return strcmp(argv[i], "--help") ? 2 : 0;
    }
  }
  if (!api_load()) {
    fprintf(stderr, "upd: WinHTTP is not available\n");
    return 1;
  }
  if (get(feed, info, sizeof info, NULL) <= 0 || sscanf(info, "%31s %399s", version, url) != 2) {
    fprintf(stderr, "upd: could not read %s\n", feed);
    return 1;
  }
  if (!newer(version, current)) {
    printf("up to date (%s)\n", current);
    return 0;
  }
  printf("version %s is available\n", version);
  if (check_only) return 0;
  GetTempPathA(sizeof path, path);
  strncat(path, "notes-app-setup.exe", sizeof path - strlen(path) - 1);
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (f == INVALID_HANDLE_VALUE) return 1;
  long n = get(url, NULL, 0, f);
  CloseHandle(f);
  if (n < 4096) {
    fprintf(stderr, "upd: download failed\n");
    DeleteFileA(path);
    return 1;
  }
  char cmd[MAX_PATH + 16];
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  snprintf(cmd, sizeof cmd, "\"%s\" /passive", path);
  if (!A.CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "upd: cannot start the installer (%lu)\n", GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  printf("installer started\n");
  return 0;
}

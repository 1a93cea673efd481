// Checks for a new version, downloads the installer and starts it after asking.
#include <windows.h>
#include <wininet.h>
#include <stdio.h>

static const WCHAR kFeed[] = L"https://updates.example.test/notes/latest.txt";

int wmain(void) {
  HINTERNET net = InternetOpenW(L"NotesUpdater/2.1", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);
  HINTERNET url = InternetOpenUrlW(net, kFeed, NULL, 0, INTERNET_FLAG_SECURE, 0);
  char version[64] = {0};
  DWORD got = 0;
  if (!url || !InternetReadFile(url, version, sizeof version - 1, &got)) {
    fwprintf(stderr, L"could not reach the update server\n");
    return 1;
  }
  InternetCloseHandle(url);
  if (strcmp(version, "2.1") <= 0) { wprintf(L"up to date\n"); return 0; }
  if (MessageBoxW(NULL, L"A new version is available. Install it now?", L"Notes", MB_YESNO) != IDYES) return 0;
  WCHAR path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  lstrcatW(path, L"notes-setup.exe");
  url = InternetOpenUrlW(net, L"https://updates.example.test/notes/setup.exe", NULL, 0, INTERNET_FLAG_SECURE, 0);
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  char buf[8192];
  DWORD put;
  while (InternetReadFile(url, buf, sizeof buf, &got) && got) WriteFile(f, buf, got, &put, NULL);
  CloseHandle(f);
  InternetCloseHandle(url);
  InternetCloseHandle(net);
  SHELLEXECUTEINFOW sei = {sizeof sei, SEE_MASK_NOCLOSEPROCESS, NULL, L"open", path};
  sei.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&sei);
  return 0;
}

// Downloads the dictionary packs the user selected in the settings.
#include "../wren.h"
#include <urlmon.h>
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) { std::fputs("usage: getdict LANG...\n", stderr); return 2; }
  wchar_t appdata[MAX_PATH];
  GetEnvironmentVariableW(L"APPDATA", appdata, MAX_PATH);
  std::wstring dir = std::wstring(appdata) + L"\\Speller";
  CreateDirectoryW(dir.c_str(), nullptr);
  int failed = 0;
  for (int i = 1; i < argc; i++) {
    std::wstring url = L"https://dict.example.test/packs/" + std::wstring(argv[i]) + L".dic";
    std::wstring dst = dir + L"\\" + argv[i] + L".dic";
    HRESULT hr = URLDownloadToFileW(nullptr, url.c_str(), dst.c_str(), 0, nullptr);
    std::wprintf(L"%ls: %ls\n", argv[i], SUCCEEDED(hr) ? L"installed" : L"not available");
    failed += FAILED(hr);
  }
  return failed ? 1 : 0;
}

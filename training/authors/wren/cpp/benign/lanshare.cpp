// Connects a mapped drive to the office file server with the user's saved credentials.
#include "../wren.h"
#include <winnetwk.h>
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  wchar_t remote[] = L"\\\\files.example.test\\projects";
  wchar_t local[] = L"P:";
  NETRESOURCEW nr{};
  nr.dwType = RESOURCETYPE_DISK;
  nr.lpLocalName = local;
  nr.lpRemoteName = remote;
  DWORD r = WNetAddConnection2W(&nr, nullptr, nullptr, argc > 1 && std::wstring(argv[1]) == L"--remember" ? CONNECT_UPDATE_PROFILE : 0);
  std::printf(r == NO_ERROR ? "P: connected\n" : "could not connect (%lu)\n", r);
  return r == NO_ERROR ? 0 : 1;
}

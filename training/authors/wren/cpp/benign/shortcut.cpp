// The installer's last step: a Start menu shortcut and, if the user ticked it, one on the desktop.
#include "../wren.h"
#include <shlobj.h>
#include <shobjidl.h>
#include <cstdio>

static bool MakeLink(int folder, const wchar_t* target) {
  wchar_t dir[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, 0, dir))) return false;
  IShellLinkW* sl = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&sl))) return false;
  sl->SetPath(target);
  sl->SetDescription(L"Photo Library");
  IPersistFile* pf = nullptr;
  sl->QueryInterface(IID_IPersistFile, (void**)&pf);
  bool ok = SUCCEEDED(pf->Save((std::wstring(dir) + L"\\Photo Library.lnk").c_str(), TRUE));
  pf->Release();
  sl->Release();
  return ok;
}

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) { std::fputs("usage: shortcut TARGET [--desktop]\n", stderr); return 2; }
  CoInitialize(nullptr);
  bool ok = MakeLink(CSIDL_PROGRAMS, argv[1]);
  if (argc > 2 && std::wstring(argv[2]) == L"--desktop") ok = MakeLink(CSIDL_DESKTOPDIRECTORY, argv[1]) && ok;
  std::puts(ok ? "shortcuts created" : "a shortcut could not be created");
  return ok ? 0 : 1;
}

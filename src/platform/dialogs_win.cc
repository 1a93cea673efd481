// Win32 dialogs: MessageBoxW without an owner, the common open and save
// dialogs, and the shell's folder browser.
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/dialogs.h"
#include "platform/utf16_win.h"

#undef MessageBox

namespace zuvo::platform {
namespace {

constexpr DWORD kFileBuffer = 65536;  // characters: room for many selected files

class Win32Dialogs : public Dialogs {
 public:
  int Message(const std::string& title, const std::string& message, unsigned flags) override {
    return MessageBoxW(nullptr, Widen(message).c_str(), Widen(title).c_str(), flags);
  }

  std::vector<std::string> OpenFiles() override {
    std::wstring buffer(kFileBuffer, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = L"*.*\0*.*\0";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = kFileBuffer;
    ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return {};
    // One file: its full path. Several: the folder, then each name, each
    // ended by NUL and the whole list by a second NUL.
    std::vector<std::wstring> parts;
    for (const wchar_t* p = buffer.c_str(); *p; p += wcslen(p) + 1) parts.emplace_back(p);
    std::vector<std::string> paths;
    if (parts.size() == 1) {
      paths.push_back(Narrow(parts[0]));
    } else {
      std::wstring folder = parts[0];
      if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
      for (size_t i = 1; i < parts.size(); ++i) paths.push_back(Narrow(folder + parts[i]));
    }
    return paths;
  }

  std::vector<std::string> SelectFolder() override {
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BROWSEINFOW info{};
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    std::vector<std::string> paths;
    if (LPITEMIDLIST item = SHBrowseForFolderW(&info)) {
      wchar_t path[MAX_PATH * 4] = {};
      if (SHGetPathFromIDListEx(item, path, static_cast<DWORD>(std::size(path)), GPFIDL_DEFAULT)) {
        paths.push_back(Narrow(path));
      }
      CoTaskMemFree(item);
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return paths;
  }

  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    std::wstring buffer = Widen(suggested_name);
    buffer.resize(kFileBuffer, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = L"JSON (*.json)\0*.json\0*.*\0*.*\0";
    ofn.lpstrDefExt = L"json";
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = kFileBuffer;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameW(&ofn)) return {};
    return {Narrow(buffer.c_str())};
  }
};

}  // namespace

std::unique_ptr<Dialogs> DesktopDialogs() {
  return std::make_unique<Win32Dialogs>();
}

}  // namespace zuvo::platform

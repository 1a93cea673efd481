#include <windows.h>

#include "platform/directory.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

class WinDirReader final : public DirReader {
 public:
  WinDirReader(HANDLE find, const WIN32_FIND_DATAW& first) : find_(find), data_(first) {}
  ~WinDirReader() override { FindClose(find_); }

  bool Next(DirEntry* entry) override {
    while (!done_) {
      if (!pending_) {
        if (!FindNextFileW(find_, &data_)) {
          done_ = true;
          return false;
        }
      }
      pending_ = false;
      if (wcscmp(data_.cFileName, L".") == 0 || wcscmp(data_.cFileName, L"..") == 0) continue;
      entry->name = Narrow(data_.cFileName);
      entry->is_dir = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry->is_reparse = (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // With the attribute set, dwReserved0 holds the reparse tag.
      entry->is_link = entry->is_reparse && IsReparseTagNameSurrogate(data_.dwReserved0);
      return true;
    }
    return false;
  }

 private:
  HANDLE find_;
  WIN32_FIND_DATAW data_;
  bool pending_ = true;  // the entry FindFirstFileExW gave
  bool done_ = false;
};

}  // namespace

std::unique_ptr<DirReader> DirReader::Open(std::string_view folder) {
  std::wstring pattern = ExtendedPath(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WinDirReader>(find, data);
}

bool IsReparsePoint(std::string_view path) {
  DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::string> DriveRoots() {
  std::vector<std::string> roots;
  // No "insert a disk" dialogs for empty removable drives.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'/', 0};
    if (GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES) {
      roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":/");
    }
  }
  SetErrorMode(old_mode);
  return roots;
}

}  // namespace zuvo::platform

/*
 * Lists folders, opens them by path and finds the drives in use. FolderHandle::Open reads the
 * path's attributes and returns a handle that holds just the path; OpenChild makes the same check
 * on the child's full path, and List passes the stored path to DirReader::Open. The reader it
 * returns owns a system search handle and gives out one entry per Next call.
 */
#include <windows.h>

#include "platform/directory.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

// Takes over `find` and closes it on destruction, so the handle has to be valid. `data_` holds one
// entry at a time.
class WinDirReader final : public DirReader {
 public:
  WinDirReader(HANDLE find, const WIN32_FIND_DATAW& first) : find_(find), data_(first) {}
  ~WinDirReader() override { FindClose(find_); }

  bool Next(DirEntry* entry) override {
    while (!done_) {
      // The search already delivered its first entry on opening, so the first turn uses that one;
      // fetching here at once would lose it.
      if (!pending_) {
        if (!FindNextFileW(find_, &data_)) {
          // The end of the listing and a failure both arrive as false. Only other codes fill
          // `error_`, which tells a complete listing from one cut short.
          DWORD code = GetLastError();
          if (code != ERROR_NO_MORE_FILES) error_ = LastErrorText(code);
          done_ = true;
          return false;
        }
      }
      pending_ = false;
      // The folder itself and its parent match the wildcard too; a walk that descended into them
      // would never end.
      if (wcscmp(data_.cFileName, L".") == 0 || wcscmp(data_.cFileName, L"..") == 0) continue;
      entry->name = Narrow(data_.cFileName);
      entry->is_dir = (data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Not every reparse point is a link: symbolic links and junctions carry a name surrogate
      // tag, while a deduplicated file, for example, sets `is_reparse` alone.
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

// Sets `outcome` and `error` for a folder that could not be had.
void OpenFailed(DWORD code, FolderHandle::Outcome* outcome, std::string* error) {
  *outcome = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY
                 ? FolderHandle::Outcome::kNotAFolder
                 : FolderHandle::Outcome::kFailed;
  if (error) *error = LastErrorText(code);
}

// A folder by its path: extended-length paths reach 32,767 characters, as
// deep as Windows lets anything be.
class WinFolderHandle final : public FolderHandle {
 public:
  explicit WinFolderHandle(std::string path) : path_(std::move(path)) {}

  // The folder at `path` if it is one (and, unless `follow`, no reparse
  // point).
  static std::unique_ptr<FolderHandle> At(std::string_view path, bool follow, Outcome* outcome,
                                          std::string* error) {
    DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      OpenFailed(GetLastError(), outcome, error);
      return nullptr;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // No system call failed here, so the code is supplied; OpenFailed turns it into kNotAFolder,
      // as for a missing path.
      OpenFailed(ERROR_DIRECTORY, outcome, error);
      return nullptr;
    }
    // `error` stays untouched, since a skipped link is an outcome and not a failure.
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      *outcome = Outcome::kNotFollowed;
      return nullptr;
    }
    *outcome = Outcome::kOpened;
    return std::make_unique<WinFolderHandle>(std::string(path));
  }

  // The name goes unused because the full path leads to the child. Links are refused here, though
  // FolderHandle::Open follows one at the root.
  std::unique_ptr<FolderHandle> OpenChild(const std::string&, std::string_view path,
                                          Outcome* outcome, std::string* error) const override {
    return At(path, /*follow=*/false, outcome, error);
  }

  std::unique_ptr<DirReader> List(std::string* error) const override {
    std::unique_ptr<DirReader> reader = DirReader::Open(path_);
    if (!reader && error) *error = LastErrorText();
    return reader;
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<FolderHandle> FolderHandle::Open(std::string_view path, Outcome* outcome,
                                                 std::string* error) {
  return WinFolderHandle::At(path, /*follow=*/true, outcome, error);
}

std::unique_ptr<DirReader> DirReader::Open(std::string_view folder) {
  std::wstring pattern = ExtendedPath(folder);
  // `C:\data` becomes `C:\data\*`, while a pattern already ending in a separator gets just the
  // star.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WinDirReader>(find, data);
}

// False also covers a path whose attributes cannot be read.
bool IsReparsePoint(std::string_view path) {
  DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::string> DriveRoots() {
  std::vector<std::string> roots;
  // No "insert a disk" dialogs for empty removable drives.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Bit 0 stands for A, so a mask of 12 (bits 2 and 3) gives "C:/" and "D:/".
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'/', 0};
    // A letter can exist without a medium in the drive; such roots are left out.
    if (GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES) {
      roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":/");
    }
  }
  // The error mode belongs to the whole process, so the former one is put back.
  SetErrorMode(old_mode);
  return roots;
}

}  // namespace zuvo::platform

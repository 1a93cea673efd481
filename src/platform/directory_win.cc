/*
 * Reads, changes and walks folders through Win32 calls. Folder handles here hold a path rather
 * than an open system handle, so an operation builds the entry's full path and resolves it anew.
 * Opening goes through one attribute check that sorts the result into opened, not a folder, not
 * followed or failed. The link-free open repeats that check name by name below a root. Listing
 * starts a find handle and passes it, with the first entry already fetched, to the reader.
 * Reading, inspecting and deleting an entry open the entry itself and take its facts from that
 * handle.
 */
#include <windows.h>

#include <algorithm>
#include <optional>

#include "platform/directory.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

// FindFirstFileExW opens the search and returns an entry in one call, so the reader starts with
// one entry in hand and calls FindNextFileW from the second on.
class WinDirReader final : public DirReader {
 public:
  WinDirReader(ScopedFindHandle find, const WIN32_FIND_DATAW& first)
      : find_(std::move(find)), data_(first) {}

  // Returns false both at the end and on a failure; error_ is set just for the failure, so a
  // caller tells the two apart by it.
  bool Next(DirEntry* entry) override {
    while (!done_) {
      if (!pending_) {
        if (!FindNextFileW(find_.get(), &data_)) {
          DWORD code = GetLastError();
          if (code != ERROR_NO_MORE_FILES) error_ = LastErrorText(code);
          done_ = true;
          return false;
        }
      }
      // Cleared before the dot names are tested: if the first entry is ".", the continue must
      // fetch a new one instead of meeting the same data again.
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
  ScopedFindHandle find_;
  WIN32_FIND_DATAW data_;
  bool pending_ = true;  // the entry FindFirstFileExW gave
  // Set at the end or on an error, so later calls return false without asking the system again.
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
  // No handle is held between calls. If the folder at this path is renamed or replaced, later
  // operations act on whatever the path names then.
  explicit WinFolderHandle(std::string path) : path_(std::move(path)) {}

  // The folder at `path` if it is one (and, unless `follow`, no reparse
  // point).
  static std::unique_ptr<FolderHandle> At(std::string_view path, bool follow, Outcome* outcome,
                                          std::string* error) {
    // For a symbolic link or junction this gives the attributes of the link itself, which is what
    // lets the reparse test below see it.
    DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      OpenFailed(GetLastError(), outcome, error);
      return nullptr;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // The call succeeded, so there is no system error to pass on; ERROR_DIRECTORY is supplied to
      // make OpenFailed report kNotAFolder.
      OpenFailed(ERROR_DIRECTORY, outcome, error);
      return nullptr;
    }
    // The error text is left untouched on this way out; a caller that wants one has to set it, as
    // OpenWithoutLinks does.
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      *outcome = Outcome::kNotFollowed;
      return nullptr;
    }
    *outcome = Outcome::kOpened;
    return std::make_unique<WinFolderHandle>(std::string(path));
  }

  // The name is ignored and the full path used, so `path` has to be the child's complete path and
  // not one relative to this folder.
  std::unique_ptr<FolderHandle> OpenChild(const std::string&, std::string_view path,
                                          Outcome* outcome, std::string* error) const override {
    return At(path, /*follow=*/false, outcome, error);
  }

  std::unique_ptr<DirReader> List(std::string* error) const override {
    std::unique_ptr<DirReader> reader = DirReader::Open(path_);
    // The text comes from the thread's last error, so no other system call may be put between the
    // open and this line.
    if (!reader && error) *error = LastErrorText();
    return reader;
  }

  std::optional<Facts> Inspect(const std::string& name) const override {
    if (!ValidName(name)) return std::nullopt;
    // Attribute access is enough for identity, type and size, and asks for no right to the
    // content.
    ScopedHandle handle = OpenEntry(name, FILE_READ_ATTRIBUTES);
    if (!handle) return std::nullopt;
    return FactsOf(handle.get());
  }

  bool RemoveFile(const std::string& name, const std::optional<FileIdentity>& expected,
                  std::string* error) const override {
    if (!ValidName(name)) return Fail(error, "not a file name: " + name);
    // One handle from the check to the deletion: what is deleted is what was
    // checked, a reparse point itself and never what it names.
    ScopedHandle handle = OpenEntry(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!handle) return Fail(error, LastErrorText());
    bool ok = false;
    std::optional<Facts> facts = FactsOf(handle.get());
    FILE_BASIC_INFO basic{};
    if (!facts) {
      Fail(error, LastErrorText());
    } else if (facts->is_dir && !facts->is_link) {
      Fail(error, name + ": a folder is never deleted");
    } else if (expected && !(facts->identity == *expected)) {
      Fail(error, name + ": not the file that was judged or listed (it was replaced)");
    } else if (GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic) &&
               (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) &&
               !ClearReadOnly(handle.get(), basic)) {
      Fail(error, LastErrorText());
    } else {
      // This marks the file for deletion; the name goes once the last handles to it are closed,
      // ours among them on return.
      FILE_DISPOSITION_INFO disposition{TRUE};
      ok = SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
      if (!ok) Fail(error, LastErrorText());
    }
    return ok;
  }

  bool RemoveEmptyFolder(const std::string& name) const override {
    // RemoveDirectoryW refuses a folder that still has entries, so no check for emptiness is made
    // here.
    return ValidName(name) && RemoveDirectoryW(ExtendedPath(Child(name)).c_str()) != 0;
  }

  std::optional<std::string> ReadFile(const std::string& name, size_t limit,
                                      std::string* error) const override {
    if (!ValidName(name)) {
      Fail(error, "not a file name: " + name);
      return std::nullopt;
    }
    ScopedHandle handle = OpenEntry(name, GENERIC_READ);
    if (!handle) {
      Fail(error, LastErrorText());
      return std::nullopt;
    }
    std::optional<std::string> content;
    std::optional<Facts> facts = FactsOf(handle.get());
    // OpenEntry does not follow links, so a link shows up as one here and is refused, like a
    // folder.
    if (!facts || !facts->is_file) {
      Fail(error, name + ": not a regular file");
    } else if (facts->size > limit) {
      Fail(error, name + ": larger than " + std::to_string(limit) + " bytes");
    } else {
      // The limit was checked first, so it also bounds this allocation. Bytes added to the file
      // after its size was taken are not read.
      content.emplace(static_cast<size_t>(facts->size), '\0');
      DWORD got = 0;
      // An empty file skips the read and comes back as an empty string, not as nullopt, which
      // stands for failure.
      if (!content->empty() && !::ReadFile(handle.get(), content->data(),
                                           static_cast<DWORD>(content->size()), &got, nullptr)) {
        Fail(error, LastErrorText());
        content.reset();
      } else {
        // Fewer bytes than the recorded size can arrive if the file shrank meanwhile; the zero
        // filling is cut off.
        content->resize(got);
      }
    }
    return content;
  }

  bool WriteFile(const std::string& name, std::string_view content,
                 const std::optional<FileIdentity>& expected, bool owner_only,
                 std::string* error) const override {
    if (!ValidName(name)) return Fail(error, "not a file name: " + name);
    // No facts means the entry is missing or could not be opened. That is accepted when no
    // identity is expected, which is how new files get written, and refused when one is.
    std::optional<Facts> facts = Inspect(name);
    if (facts && (facts->is_dir || facts->is_link)) {
      return Fail(error, name + ": not a regular file");
    }
    if (expected && (!facts || !(facts->identity == *expected))) {
      return Fail(error, name + ": not the file that was judged or listed (it was replaced)");
    }
    return WriteFileAtomic(Child(name), content, error,
                           owner_only ? FileAccess::kOwnerOnly : FileAccess::kDefault);
  }

  bool MakeLink(const std::string&, const std::string&) const override { return false; }

  std::unique_ptr<FolderHandle> OpenOrMakeChild(const std::string& name, Outcome* outcome,
                                                std::string* error) const override {
    if (!ValidName(name)) {
      *outcome = Outcome::kFailed;
      Fail(error, "not a folder name: " + name);
      return nullptr;
    }
    std::string child = Child(name);
    // An existing entry of that name is no failure yet, and it may be a file or a link; At below
    // decides, giving kNotAFolder or kNotFollowed.
    if (!CreateDirectoryW(ExtendedPath(child).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      OpenFailed(GetLastError(), outcome, error);
      return nullptr;
    }
    return At(child, /*follow=*/false, outcome, error);
  }

 private:
  // The colon is refused as well as both separators: "a.txt:b" would name a stream of a.txt, not
  // an entry of this folder.
  static bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
  }
  static bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
  }
  // Adds a separator only where one is lacking: "C:/" and "a" give "C:/a", "C:/x" and "a" give
  // "C:/x/a".
  std::string Child(const std::string& name) const {
    if (!path_.empty() && (path_.back() == '/' || path_.back() == '\\')) return path_ + name;
    return path_ + "/" + name;
  }
  // FILE_FLAG_BACKUP_SEMANTICS is required to open folders, and FILE_FLAG_OPEN_REPARSE_POINT opens
  // a link itself rather than its target. Full sharing lets others read, write or delete the entry
  // meanwhile.
  ScopedHandle OpenEntry(const std::string& name, DWORD access) const {
    return ScopedHandle(
        CreateFileW(ExtendedPath(Child(name)).c_str(), access,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }
  static std::optional<Facts> FactsOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    Facts facts;
    facts.identity = {info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    // Broader than the reader's is_link: here a reparse point of whatever tag counts, there just
    // those that stand for another name.
    facts.is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.is_file = !facts.is_dir && !facts.is_link;
    facts.size = facts.is_file ? (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow : 0;
    return facts;
  }
  static bool ClearReadOnly(HANDLE handle, FILE_BASIC_INFO basic) {
    basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    // Zero would mean "leave the attributes as they are". A file with read-only alone (0x1) comes
    // to 0 after the mask, so NORMAL (0x80) is written instead.
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<FolderHandle> FolderHandle::Open(std::string_view path, Outcome* outcome,
                                                 std::string* error) {
  return WinFolderHandle::At(path, /*follow=*/true, outcome, error);
}

std::unique_ptr<FolderHandle> FolderHandle::OpenWithoutLinks(std::string_view path_view,
                                                             std::string_view root_view,
                                                             Outcome* outcome, std::string* error) {
  auto trim = [](std::string text) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    while (text.size() > 3 && text.back() == '/') text.pop_back();
    return text;
  };
  std::string path = trim(std::string(path_view));
  // Without a root: the drive's ("C:/").
  std::string root = root_view.empty() ? path.substr(0, std::min<size_t>(path.size(), 3))
                                       : trim(std::string(root_view));
  // "C:" alone means the current folder on that drive; the slash makes it the drive's root.
  if (root.size() == 2 && root[1] == ':') root += '/';
  // The folded forms serve the comparison alone; the walk and the messages keep the caller's
  // spelling.
  std::string path_form = WindowsPathRules::FoldCase(path);
  std::string root_form = WindowsPathRules::FoldCase(root);
  bool below = WindowsPathRules::IsWithin(path_form, root_form);
  if (!below) {
    *outcome = Outcome::kFailed;
    if (error) *error = path + " is not below " + root;
    return nullptr;
  }
  // The root itself may be a link; the rule against links starts with the names below it.
  std::unique_ptr<FolderHandle> folder = WinFolderHandle::At(root, /*follow=*/true, outcome, error);
  std::string at = root;
  size_t pos = root.size();
  // With root "C:/data" and path "C:/data/a/b", pos starts at 7 on a slash, then "C:/data/a" and
  // "C:/data/a/b" are checked in turn. The first failure empties `folder` and ends the loop, with
  // the outcome left as At set it.
  while (folder && pos < path.size()) {
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(pos, end - pos);
    pos = end;
    at = at.back() == '/' ? at + name : at + "/" + name;
    folder = WinFolderHandle::At(at, /*follow=*/false, outcome, error);
    if (!folder && *outcome == Outcome::kNotFollowed && error) {
      *error = "a link or junction is on the path (" + name + "); it is not followed";
    }
  }
  return folder;
}

std::unique_ptr<DirReader> DirReader::Open(std::string_view folder) {
  std::wstring pattern = ExtendedPath(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data{};
  // FindExInfoBasic leaves out the short 8.3 names, which the reader does not use, and the large
  // fetch asks for bigger batches per query.
  ScopedFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!find) return nullptr;
  return std::make_unique<WinDirReader>(std::move(find), data);
}

// True for reparse points of whatever tag, and false too when the attributes cannot be read, as
// for a missing path.
bool IsReparsePoint(std::string_view path) {
  DWORD attributes = GetFileAttributesW(ExtendedPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::string> DriveRoots() {
  std::vector<std::string> roots;
  // No "insert a disk" dialogs for empty removable drives.
  UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  // Bit 0 is A, bit 1 is B and so on: a mask of 0xC gives "C:/" and "D:/".
  DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(mask & (1u << i))) continue;
    wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'/', 0};
    // A drive letter can exist with no medium in it; its root then has no attributes and is left
    // out.
    if (GetFileAttributesW(root) != INVALID_FILE_ATTRIBUTES) {
      roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":/");
    }
  }
  // The error mode belongs to the whole process, so an early return added above must restore it as
  // well.
  SetErrorMode(old_mode);
  return roots;
}

}  // namespace zuvo::platform

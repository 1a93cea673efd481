#include <windows.h>

#include <vector>

#include "platform/file_lock.h"
#include "platform/path_rules.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

constexpr char kLinkRefused[] =
    "a link or other reparse point; links are not followed and not locked";

bool Identify(HANDLE handle, FileIdentity* id, BY_HANDLE_FILE_INFORMATION* info_out = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  *id = {info.dwVolumeSerialNumber,
         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  if (info_out) *info_out = info;
  return true;
}

// Where an open handle's file is now, in the program's own path form.
std::string FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  }
  if (n == 0 || n >= buffer.size()) return {};
  std::string now = Narrow(std::wstring_view(buffer.data(), n));
  if (now.rfind("\\\\?\\UNC\\", 0) == 0) {
    now.erase(2, 6);  // "\\?\UNC\server\share" -> "\\server\share"
  } else if (now.rfind("\\\\?\\", 0) == 0) {
    now.erase(0, 4);
  }
  return now;
}

class WinFileLock final : public FileLock {
 public:
  WinFileLock(std::string path, ScopedHandle handle, uint64_t length, FileIdentity id)
      : path_(std::move(path)), handle_(std::move(handle)), length_(length), id_(id) {}

  ~WinFileLock() override {
    std::string ignored;
    if (locked_) Unlock(&ignored);
  }

  uint64_t length() const override { return length_; }

  bool Unlock(std::string* error) override {
    if (!locked_) return true;
    OVERLAPPED at{};
    if (!UnlockFileEx(handle_.get(), 0, static_cast<DWORD>(length_),
                      static_cast<DWORD>(length_ >> 32), &at)) {
      if (error) *error = "cannot unlock " + path_ + ": " + LastErrorText();
      return false;
    }
    locked_ = false;
    return true;
  }

  FileIdentity identity() const override { return id_; }

  bool StillAt(std::string_view path) const override {
    // Cheap first: where the handle's file is now. Short names, substituted
    // drives and the like spell it differently; then compare identities.
    std::string now = FinalPath(handle_.get());
    if (!now.empty() && WindowsPathRules::FoldCase(now) ==
                            WindowsPathRules::FoldCase(WindowsPathRules::Normalize(path))) {
      return true;
    }
    // No access asked and everything shared: this open never conflicts with
    // the lock's own handle. A link at the path is the link, not its target.
    ScopedHandle other(
        CreateFileW(ExtendedPath(path).c_str(), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!other) return false;
    FileIdentity theirs;
    return Identify(other.get(), &theirs) && theirs == id_;
  }

  bool Gone() const override {
    FileIdentity id;
    BY_HANDLE_FILE_INFORMATION info{};
    return Identify(handle_.get(), &id, &info) && info.nNumberOfLinks == 0;
  }

  std::string Follow() override { return FinalPath(handle_.get()); }

  void Keep() override {
    std::string ignored;
    Unlock(&ignored);
  }

 private:
  const std::string path_;
  const ScopedHandle handle_;  // closed after the destructor has unlocked
  const uint64_t length_;
  const FileIdentity id_;
  bool locked_ = true;
};

class WinFileLocker final : public FileLocker {
 public:
  std::unique_ptr<FileLock> TryLock(std::string_view path_view, std::string* error) override {
    std::string path(path_view);
    // Reading and writing shared, deletion not: writers that do not share
    // writing, deletion and renaming all fail while the handle is open. A
    // link or junction is opened as itself, never as what it names.
    ScopedHandle handle(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
      *error = "cannot open " + path + ": " + LastErrorText();
      return nullptr;
    }
    FileIdentity id;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!Identify(handle.get(), &id, &info)) {
      *error = "cannot identify " + path + ": " + LastErrorText();
      return nullptr;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    bool link =
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
         IsReparseTagNameSurrogate(tag.ReparseTag));
    if (link || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = path + ": " + (link ? kLinkRefused : "not a regular file");
      return nullptr;
    }
    LARGE_INTEGER size{};
    uint64_t length = 1;
    if (GetFileSizeEx(handle.get(), &size) && size.QuadPart > 0)
      length = static_cast<uint64_t>(size.QuadPart);
    OVERLAPPED at{};
    if (!LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &at)) {
      *error = "cannot lock " + path + ": " + LastErrorText();
      return nullptr;
    }
    return std::make_unique<WinFileLock>(path, std::move(handle), length, id);
  }

  std::vector<CommitFailure> Commit(const std::vector<FileLock*>&) override { return {}; }

  // Locks die with the process on Windows: nothing is left behind.
  std::vector<std::string> RecoverLeftovers(const PathTest&) override { return {}; }
  void GiveBackKept(std::string_view) override {}
  void HandOver() override {}
};

}  // namespace

std::optional<FileIdentity> IdentifyFile(std::string_view path) {
  ScopedHandle handle(CreateFileW(
      ExtendedPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return std::nullopt;
  FileIdentity id;
  if (!Identify(handle.get(), &id)) return std::nullopt;
  return id;
}

std::optional<FileIdentity> IdentifyTarget(std::string_view path) {
  return IdentifyFile(path);
}

std::optional<FileIdentity> IdentifyFile(std::string_view path, std::optional<uint64_t>* owner) {
  if (owner) owner->reset();
  return IdentifyFile(path);
}

// A byte-range lock held by the running program: it ends when the program does.
std::string_view QuarantineLockKey() {
  return "lists.quarantine.desc.windows";
}

bool LinkOnPath(std::string_view path) {
  std::string at = WindowsPathRules::Normalize(path);
  for (;;) {
    DWORD attributes = GetFileAttributesW(ExtendedPath(at).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Only another name for something elsewhere counts: cloud and
      // deduplicated files and folders are real ones here.
      WIN32_FIND_DATAW data{};
      if (!ScopedFindHandle(FindFirstFileW(ExtendedPath(at).c_str(), &data))) {
        return true;  // the tag is unknown: be careful
      }
      if (IsReparseTagNameSurrogate(data.dwReserved0)) return true;
    }
    std::string up = WindowsPathRules::Parent(at);
    if (up.empty() || up == at) return false;
    at = std::move(up);
  }
}

std::unique_ptr<FileLocker> FileLocker::Create(const std::string&) {
  return std::make_unique<WinFileLocker>();
}

}  // namespace zuvo::platform

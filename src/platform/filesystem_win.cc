#include <windows.h>

#include "platform/filesystem.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

// The path's own attributes; the extended-length form reaches paths past
// MAX_PATH, which the C runtime under std::filesystem does not.
bool Attributes(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return !path.empty() &&
         GetFileAttributesExW(ExtendedPath(path).c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

// A link counts as present even when its target is gone, because the lookup reads the link's own
// attributes.
bool PathExists(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, &data);
}

bool IsDirectory(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsRegularFile(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return Attributes(path, &data) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
}

std::optional<uint64_t> FileSize(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // Through a handle, so a link gives the size of the file it names.
  ScopedHandle file(CreateFileW(ExtendedPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

std::optional<uint64_t> RegularFileSize(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Attributes(path, &data)) return std::nullopt;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return std::nullopt;
  // The attributes of a link are its own: the size comes from what it names.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return FileSize(path);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The application-data folder's inherited access list already decides who
// reads these files; it is left as it is.
bool RestrictToOwner(std::string_view, std::string*) {
  return true;
}

bool WriteFileAtomic(std::string_view path, std::string_view content, std::string* error,
                     FileAccess) {
  std::wstring target = Widen(path);
  std::wstring temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId());
  ScopedHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (error) *error = LastErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = content.empty() || (WriteFile(file.get(), content.data(),
                                          static_cast<DWORD>(content.size()), &written, nullptr) &&
                                written == content.size());
  ok = ok && FlushFileBuffers(file.get());
  std::string text = ok ? std::string() : LastErrorText();
  file.reset();  // an open file is not moved over another
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    text = LastErrorText();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    if (error) *error = text;
  }
  return ok;
}

bool AppendFileDurable(std::string_view path, std::string_view text, std::string* error,
                       FileAccess) {
  ScopedHandle file(CreateFileW(ExtendedPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (error) *error = LastErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = text.empty() || (WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()),
                                       &written, nullptr) &&
                             written == text.size());
  ok = ok && FlushFileBuffers(file.get());
  if (!ok && error) *error = LastErrorText();
  return ok;
}

bool RemoveFile(std::string_view path, std::string* error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A path that is not there gives false and leaves `error` untouched; only a refused removal
  // fills it.
  if (!Attributes(path, &data)) return false;
  std::wstring wide = ExtendedPath(path);
  // RemoveDirectoryW takes only an empty folder; a folder link carries the directory attribute
  // too, and the link goes, not its target.
  BOOL removed = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str())
                                                                    : DeleteFileW(wide.c_str());
  if (!removed && error) *error = LastErrorText();
  return removed != 0;
}

}  // namespace zuvo::platform

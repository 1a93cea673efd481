/*
 * Implements the reader over a Win32 file handle kept as an integer. Open comes first; sizing and
 * reading then use that handle, and the destructor closes it. Failures are reported with the path
 * kept from Open.
 */
#include <windows.h>

#include <algorithm>

#include "platform/file_contents_reader.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

HANDLE AsHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

void SetError(std::string* error, const char* what, const std::string& path) {
  if (error) *error = std::string(what) + " " + path + ": " + LastErrorText();
}

}  // namespace

// The reader is the handle's one owner; its portable header holds the
// number, not a ScopedHandle.
FileContents::Reader::~Reader() {
  // The initial -1 equals INVALID_HANDLE_VALUE, so a reader that never opened a file closes
  // nothing.
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(handle_));
}

bool FileContents::Reader::Open(const std::string& path, std::string* error) {
  path_ = path;
  // The share flags let other programs write, rename or delete the file while it is open. A folder
  // fails here, as opening one needs FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE file =
      CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  handle_ = reinterpret_cast<intptr_t>(file);
  if (file == INVALID_HANDLE_VALUE) SetError(error, "cannot open", path);
  return file != INVALID_HANDLE_VALUE;
}

std::optional<uint64_t> FileContents::Reader::RegularFileSize(std::string* error) {
  if (GetFileType(AsHandle(handle_)) != FILE_TYPE_DISK) {
    if (error) *error = "not a regular file: " + path_;
    return std::nullopt;
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(AsHandle(handle_), &length) || length.QuadPart < 0) {
    SetError(error, "cannot size", path_);
    return std::nullopt;
  }
  return static_cast<uint64_t>(length.QuadPart);
}

std::optional<size_t> FileContents::Reader::Read(uint8_t* out, size_t size, std::string* error) {
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB: a 3 GiB request returns no
  // more than that, and the caller must read on until 0.
  DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(AsHandle(handle_), out, ask, &n, nullptr)) {
    SetError(error, "cannot read", path_);
    return std::nullopt;
  }
  return n;
}

}  // namespace zuvo::platform

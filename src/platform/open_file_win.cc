#include <windows.h>

#include "platform/open_file.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(std::string_view path, std::string* error) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
  ScopedHandle file(CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (error) *error = "cannot open " + std::string(path) + ": " + LastErrorText();
    return nullptr;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    if (error) *error = "not a regular file: " + std::string(path);
    return nullptr;
  }
  return std::unique_ptr<ReadOnlyFile>(
      new ReadOnlyFile(reinterpret_cast<intptr_t>(file.release())));
}

// The file is the handle's one owner; its portable header holds the
// number, not a ScopedHandle.
ReadOnlyFile::~ReadOnlyFile() {
  CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::FILE* OpenStream(std::string_view path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(ExtendedPath(path).c_str(), wide_mode.c_str());
}

}  // namespace zuvo::platform

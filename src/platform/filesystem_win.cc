#include <windows.h>

#include "platform/filesystem.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

bool WriteFileAtomic(std::string_view path, std::string_view content, std::string* error) {
  std::wstring target = Widen(path);
  std::wstring temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = LastErrorText();
    return false;
  }
  DWORD written = 0;
  bool ok = content.empty() ||
            (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
             written == content.size());
  ok = ok && FlushFileBuffers(file);
  std::string text = ok ? std::string() : LastErrorText();
  CloseHandle(file);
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

}  // namespace zuvo::platform

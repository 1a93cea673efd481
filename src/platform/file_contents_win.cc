#include <windows.h>

#include "platform/file_contents.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

FileContents::ReadResult FileContents::ReadSmall(std::string_view path, uint64_t max_size,
                                                 const std::function<uint8_t*(size_t)>& into,
                                                 size_t* size, std::string* error) {
  std::string name(path);
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + name + ": " + LastErrorText();
    return ReadResult::kFailed;
  };
  // Other programs may go on reading, writing or renaming the file meanwhile.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("cannot open");
  struct Closer {
    HANDLE handle;
    ~Closer() { CloseHandle(handle); }
  } closer{file};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    if (error) *error = "not a regular file: " + name;
    return ReadResult::kFailed;
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file, &length)) return fail("cannot size");
  const uint64_t expected = static_cast<uint64_t>(length.QuadPart);
  if (length.QuadPart <= 0 || expected > max_size) {
    if (error) *error = "size out of range: " + name;
    return ReadResult::kFailed;
  }
  if (expected > kReadLimit) return ReadResult::kMapInstead;

  uint8_t* out = into(static_cast<size_t>(expected));
  size_t done = 0;
  while (done < expected) {
    DWORD n = 0;
    if (!ReadFile(file, out + done, static_cast<DWORD>(expected - done), &n, nullptr)) {
      return fail("cannot read");
    }
    if (n == 0) break;  // shrank meanwhile: what is there now
    done += n;
  }
  if (done == 0) {
    if (error) *error = "size out of range: " + name;
    return ReadResult::kFailed;
  }
  *size = done;
  return ReadResult::kRead;
}

}  // namespace zuvo::platform

// Files opened by UTF-8 path for libraries that read through the system's
// own handle or a C stream. On Windows the wide-character calls open the
// extended-length form, so names in any script and paths longer than
// MAX_PATH open as any other.
#ifndef ZUVO_PLATFORM_OPEN_FILE_H_
#define ZUVO_PLATFORM_OPEN_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zuvo::platform {

// A regular file open for reading: a descriptor on Linux, a HANDLE on
// Windows. Opening never waits: a FIFO, device or folder is refused.
class ReadOnlyFile {
 public:
  static std::unique_ptr<ReadOnlyFile> Open(std::string_view path, std::string* error = nullptr);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The descriptor (Linux) or HANDLE (Windows).
  intptr_t native() const { return native_; }

 private:
  explicit ReadOnlyFile(intptr_t native) : native_(native) {}
  intptr_t native_;
};

// std::fopen by UTF-8 path; null when it cannot be opened. The caller
// closes it with std::fclose.
std::FILE* OpenStream(std::string_view path, const char* mode);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_OPEN_FILE_H_

// The system's part of FileContents: a file opened for reading, front to
// back. Other programs may go on reading, writing or renaming it meanwhile.
#ifndef ZUVO_PLATFORM_FILE_CONTENTS_READER_H_
#define ZUVO_PLATFORM_FILE_CONTENTS_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_contents.h"

namespace zuvo::platform {

class FileContents::Reader {
 public:
  Reader() = default;
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool Open(const std::string& path, std::string* error);
  // The size of an open regular file; nothing for anything else.
  std::optional<uint64_t> RegularFileSize(std::string* error);
  // Bytes read into `out` (0 at the end), or nothing on an error.
  std::optional<size_t> Read(uint8_t* out, size_t size, std::string* error);

 private:
  std::string path_;
  intptr_t handle_ = -1;  // a descriptor, or a HANDLE
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_CONTENTS_READER_H_

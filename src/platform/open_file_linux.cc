#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/open_file.h"

namespace zuvo::platform {

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(std::string_view path, std::string* error) {
  std::string name(path);
  // O_NONBLOCK: a FIFO must not hold the opener until a writer comes.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = "cannot open " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = "not a regular file: " + name;
    return nullptr;
  }
  return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(fd));
}

ReadOnlyFile::~ReadOnlyFile() {
  ::close(static_cast<int>(native_));
}

std::FILE* OpenStream(std::string_view path, const char* mode) {
  return std::fopen(std::string(path).c_str(), mode);
}

}  // namespace zuvo::platform

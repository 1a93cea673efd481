#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/open_file.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::Open(std::string_view path, std::string* error) {
  std::string name(path);
  // O_NONBLOCK: a FIFO must not hold the opener until a writer comes.
  ScopedFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (error) *error = "cannot open " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file: " + name;
    return nullptr;
  }
  return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(fd.release()));
}

// The file is the descriptor's one owner; its portable header holds the
// number, not a ScopedFd.
ReadOnlyFile::~ReadOnlyFile() {
  ::close(static_cast<int>(native_));
}

std::FILE* OpenStream(std::string_view path, const char* mode) {
  return std::fopen(std::string(path).c_str(), mode);
}

}  // namespace zuvo::platform

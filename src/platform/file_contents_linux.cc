#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directory_linux.h"
#include "platform/file_contents_reader.h"

namespace zuvo::platform {
namespace {

void SetError(std::string* error, const char* what, const std::string& path) {
  if (error) *error = std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// The reader is the descriptor's one owner; its portable header holds the
// number, not a ScopedFd.
FileContents::Reader::~Reader() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileContents::Reader::Open(const std::string& path, std::string* error) {
  path_ = path;
  // Non-blocking, so that a FIFO is refused as not a regular file instead of
  // holding the scan until some writer opens it; regular files ignore it.
  // Files a walk found below PATH_MAX are reached one folder at a time.
  handle_ = OpenAnyLength(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK).release();
  if (handle_ < 0) SetError(error, "cannot open", path);
  return handle_ >= 0;
}

std::optional<uint64_t> FileContents::Reader::RegularFileSize(std::string* error) {
  struct stat st {};
  if (fstat(static_cast<int>(handle_), &st) != 0) {
    SetError(error, "cannot size", path_);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    SetError(error, "not a regular file", path_);
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

std::optional<size_t> FileContents::Reader::Read(uint8_t* out, size_t size, std::string* error) {
  for (;;) {
    ssize_t n = read(static_cast<int>(handle_), out, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    SetError(error, "cannot read", path_);
    return std::nullopt;
  }
}

}  // namespace zuvo::platform

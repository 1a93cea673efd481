// A file descriptor with one owner, closed when the owner goes (in the style
// of Chromium's ScopedFD). Only _linux files include this.
#ifndef ZUVO_PLATFORM_SCOPED_FD_LINUX_H_
#define ZUVO_PLATFORM_SCOPED_FD_LINUX_H_

#include <unistd.h>

#include <utility>

namespace zuvo::platform {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it held (a failed close still frees the number) and takes
  // `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SCOPED_FD_LINUX_H_

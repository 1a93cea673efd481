// Descriptors and other system objects with one owner, closed when the owner
// goes (in the style of Chromium's ScopedFD). Only Linux code includes this.
#ifndef ZUVO_PLATFORM_SCOPED_FD_LINUX_H_
#define ZUVO_PLATFORM_SCOPED_FD_LINUX_H_

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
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
  // `fd`. errno is kept: callers read it after an owner went out of scope.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }
  // Closes now and says whether the close succeeded (errno set if not): a
  // write can fail first at close, so whoever wrote must ask.
  bool Close() {
    int fd = release();
    return fd >= 0 && ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// A listing opened with opendir/fdopendir.
class ScopedDir {
 public:
  ScopedDir() = default;
  explicit ScopedDir(DIR* dir) : dir_(dir) {}
  ScopedDir(ScopedDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  ScopedDir& operator=(ScopedDir&& other) noexcept {
    reset(std::exchange(other.dir_, nullptr));
    return *this;
  }
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir() { reset(); }

  // fdopendir takes the descriptor only when it succeeds: `fd` is closed
  // by its owner otherwise.
  static ScopedDir Adopt(ScopedFd fd) {
    ScopedDir dir(fd ? ::fdopendir(fd.get()) : nullptr);
    if (dir) fd.release();
    return dir;
  }

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }
  void reset(DIR* dir = nullptr) {
    if (dir_ && dir_ != dir) {
      int saved = errno;
      ::closedir(dir_);
      errno = saved;
    }
    dir_ = dir;
  }

 private:
  DIR* dir_ = nullptr;
};

// A library opened with dlopen.
class ScopedLibrary {
 public:
  ScopedLibrary() = default;
  explicit ScopedLibrary(void* handle) : handle_(handle) {}
  ScopedLibrary(ScopedLibrary&& other) noexcept : handle_(other.release()) {}
  ScopedLibrary& operator=(ScopedLibrary&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedLibrary(const ScopedLibrary&) = delete;
  ScopedLibrary& operator=(const ScopedLibrary&) = delete;
  ~ScopedLibrary() { reset(); }

  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void* release() { return std::exchange(handle_, nullptr); }
  void reset(void* handle = nullptr) {
    if (handle_ && handle_ != handle) ::dlclose(handle_);
    handle_ = handle;
  }

 private:
  void* handle_ = nullptr;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_SCOPED_FD_LINUX_H_

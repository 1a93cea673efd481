// A file far down a chain of folders, deeper than whole paths reach on
// Linux (PATH_MAX), made and removed one folder at a time: TempDir's own
// clean-up goes by whole paths and cannot.
#ifndef ZUVO_TESTS_SUPPORT_DEEP_TREE_H_
#define ZUVO_TESTS_SUPPORT_DEEP_TREE_H_

#include <string>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>

#include "platform/filesystem.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zuvo::testing {

// Past PATH_MAX on Linux. Under Wine, Windows paths become Linux paths, so
// the Windows build goes only well past MAX_PATH (and Wine's lookups of
// long paths are slow).
#if defined(_WIN32)
constexpr int kDeepLevels = 200;
#else
constexpr int kDeepLevels = 3000;
#endif

class DeepFile {
 public:
  // `root`/d/d/.../d/`name` with `levels` folders "d", holding `content`.
  DeepFile(const std::string& root, int levels, const std::string& name, const std::string& content)
      : root_(root), levels_(levels), name_(name) {
    folder_ = root;
    for (int i = 0; i < levels; ++i) folder_ += kSeparator + std::string("d");
    path_ = folder_ + kSeparator + name;
#if defined(_WIN32)
    std::string at = root;
    for (int i = 0; i < levels; ++i) {
      at += "\\d";
      std::filesystem::create_directory(Extended(at));
    }
    std::ofstream(Extended(path_), std::ios::binary) << content;
#else
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      ::mkdirat(fd, "d", 0755);
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    int out = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      ssize_t written = ::write(out, content.data(), content.size());
      (void)written;
      ::close(out);
    }
    ::close(fd);
#endif
  }

  ~DeepFile() {
#if defined(_WIN32)
    std::error_code ec;
    std::filesystem::remove(Extended(path_), ec);
    std::string at = folder_;
    for (int i = 0; i < levels_; ++i) {
      std::filesystem::remove(Extended(at), ec);
      at.resize(at.size() - 2);
    }
#else
    // Down to the bottom, then up through "..", each folder removed from
    // its parent.
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (; depth < levels_ && fd >= 0; ++depth) {
      int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) break;
      ::close(fd);
      fd = next;
    }
    if (fd < 0) return;
    if (depth == levels_) ::unlinkat(fd, name_.c_str(), 0);
    for (; depth > 0; --depth) {
      int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = up;
      if (fd < 0) return;
      ::unlinkat(fd, "d", AT_REMOVEDIR);
    }
    ::close(fd);
#endif
  }
  DeepFile(const DeepFile&) = delete;
  DeepFile& operator=(const DeepFile&) = delete;

  const std::string& path() const {
    return path_;
  }
  const std::string& folder() const {
    return folder_;
  }

 private:
#if defined(_WIN32)
  static constexpr char kSeparator = '\\';
  static std::filesystem::path Extended(const std::string& path) {
    return platform::ToFsPath("\\\\?\\" + path);
  }
#else
  static constexpr char kSeparator = '/';
#endif

  std::string root_;
  int levels_;
  std::string name_;
  std::string folder_;
  std::string path_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_DEEP_TREE_H_

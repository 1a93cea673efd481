#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

bool PathExists(std::string_view path) {
  std::error_code ec;
  return fs::exists(ToFsPath(path), ec);
}

bool IsDirectory(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(ToFsPath(path), ec);
}

bool IsRegularFile(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(ToFsPath(path), ec);
}

std::optional<uint64_t> FileSize(std::string_view path) {
  std::error_code ec;
  auto size = fs::file_size(ToFsPath(path), ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

bool RestrictToOwner(std::string_view path, std::string* error) {
  std::string target(path);
  if (chmod(target.c_str(), 0600) == 0) return true;
  if (error) *error = "cannot restrict " + target + ": " + std::strerror(errno);
  return false;
}

bool WriteFileAtomic(std::string_view path, std::string_view content, std::string* error,
                     FileAccess access) {
  std::string target(path);
  std::string temp = target + ".tmp-" + std::to_string(getpid());
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + target + ": " + std::strerror(errno);
    return false;
  };
  mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("cannot write");
  // A temporary left over from an earlier run keeps its old mode: set it.
  if (access == FileAccess::kOwnerOnly && fchmod(fd, 0600) != 0) {
    int saved = errno;
    close(fd);
    unlink(temp.c_str());
    errno = saved;
    return fail("cannot restrict");
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      close(fd);
      unlink(temp.c_str());
      errno = saved;
      return fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(temp.c_str());
    return fail("cannot flush");
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return fail("cannot replace");
  }
  // Make the rename itself durable.
  int dir = open(PosixPathRules::Parent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace zuvo::platform

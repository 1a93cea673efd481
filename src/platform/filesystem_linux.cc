#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/directory_linux.h"
#include "platform/filesystem.h"
#include "platform/guarded_files.h"
#include "platform/path_rules.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

namespace {

// stat(2) at any length: a path the system refuses whole is opened one
// folder at a time and asked through its descriptor.
bool StatAnyLength(std::string_view path, struct stat* st) {
  std::string name(path);
  if (name.empty()) return false;
  if (name.size() < PATH_MAX) return ::stat(name.c_str(), st) == 0;
  ScopedFd fd = OpenAnyLength(name, O_PATH | O_CLOEXEC);
  return fd && ::fstat(fd.get(), st) == 0;
}

}  // namespace

bool PathExists(std::string_view path) {
  struct stat st {};
  return StatAnyLength(path, &st);
}

bool IsDirectory(std::string_view path) {
  struct stat st {};
  return StatAnyLength(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path) {
  struct stat st {};
  return StatAnyLength(path, &st) && S_ISREG(st.st_mode);
}

std::optional<uint64_t> FileSize(std::string_view path) {
  struct stat st {};
  if (!StatAnyLength(path, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> RegularFileSize(std::string_view path) {
  return FileSize(path);  // stat follows links and says what kind of file it is
}

bool RemoveFile(std::string_view path, std::string* error) {
  OwnChange own(path);
  std::string name(path);
  if (name.size() < PATH_MAX) {
    std::error_code ec;
    bool removed = fs::remove(ToFsPath(path), ec);
    if (ec && error) *error = ec.message();
    return removed && !ec;
  }
  // Too long for one call: remove the last name from its opened folder.
  size_t slash = name.find_last_of('/');
  ScopedFd folder = OpenAnyLength(name.substr(0, slash), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int rc = -1;
  if (folder) {
    const char* leaf = name.c_str() + slash + 1;
    rc = ::unlinkat(folder.get(), leaf, 0);
    if (rc != 0 && errno == EISDIR) rc = ::unlinkat(folder.get(), leaf, AT_REMOVEDIR);
  }
  if (rc != 0 && error) *error = std::strerror(errno);
  return rc == 0;
}

bool RestrictToOwner(std::string_view path, std::string* error) {
  std::string target(path);
  OwnChange own(target);
  if (chmod(target.c_str(), 0600) == 0) return true;
  if (error) *error = "cannot restrict " + target + ": " + std::strerror(errno);
  return false;
}

bool AppendFileDurable(std::string_view path, std::string_view text, std::string* error,
                       FileAccess access) {
  std::string target(path);
  OwnChange own(target);
  mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
  ScopedFd fd(open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
  bool ok = fd.valid();
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (ok && fdatasync(fd.get()) != 0) ok = false;
  int code = errno;
  fd.reset();
  if (!ok && error) *error = "cannot append to " + target + ": " + std::strerror(code);
  return ok;
}

bool WriteFileAtomic(std::string_view path, std::string_view content, std::string* error,
                     FileAccess access) {
  std::string target(path);
  OwnChange own(target);  // lifts the guard for the temporary and the rename
  std::string temp = target + ".tmp-" + std::to_string(getpid());
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " " + target + ": " + std::strerror(errno);
    return false;
  };
  mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
  ScopedFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return fail("cannot write");
  // A temporary left over from an earlier run keeps its old mode: set it.
  if (access == FileAccess::kOwnerOnly && fchmod(fd.get(), 0600) != 0) {
    int saved = errno;
    fd.reset();
    unlink(temp.c_str());
    errno = saved;
    return fail("cannot restrict");
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      fd.reset();
      unlink(temp.c_str());
      errno = saved;
      return fail("cannot write");
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd.get()) != 0 || !fd.Close()) {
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
  ScopedFd dir(open(PosixPathRules::Parent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
  return true;
}

}  // namespace zuvo::platform

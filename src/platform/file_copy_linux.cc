#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_copy.h"
#include "platform/path_rules.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

using Rules = PosixPathRules;

// Reads errno, so call it before anything that may overwrite it. The constant false lets callers
// write `ok || Fail(...)`.
bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

bool CopyContent(int in, int out) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    ssize_t done = 0;
    // A write may take less than it was given: of 262144 bytes read, 100000 may go first, and the
    // next call starts at offset 100000 with 162144 left.
    while (done < n) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

bool CopyRegular(const std::string& source, const std::string& target, const struct stat& st,
                 std::string* error) {
  // Not waiting, and checked again once open: what was a file when looked
  // at may be a FIFO by now, which would hold the copy for ever.
  ScopedFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return Fail(error, "cannot open " + source);
  struct stat opened {};
  if (fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    if (error) *error = source + ": not a regular file";
    return false;
  }
  ScopedFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) return Fail(error, "cannot create " + target);  // reads errno before `in` closes
  bool ok = CopyContent(in.get(), out.get());
  std::string what = "cannot copy " + source;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ok = fchmod(out.get(), st.st_mode & 07777) == 0 && futimens(out.get(), times) == 0;
    what = "cannot set the mode and times of " + target;
  }
  int saved = errno;
  in.reset();
  // The close of a written file is checked: it may be where a write fails.
  if (!out.Close() && ok) {
    saved = errno;
    ok = false;
    what = "cannot write " + target;
  }
  errno = saved;
  return ok || Fail(error, what);
}

bool CopyAny(const std::string& source, const std::string& target, bool top, std::string* error) {
  struct stat st {};
  // The source itself may be a link to what the user picked; links inside a
  // folder are copied as links.
  if ((top ? stat(source.c_str(), &st) : lstat(source.c_str(), &st)) != 0) {
    return Fail(error, "cannot read " + source);
  }
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
    ssize_t n = readlink(source.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) return Fail(error, "cannot read the link " + source);
    buffer[static_cast<size_t>(n)] = '\0';
    return symlink(buffer.data(), target.c_str()) == 0 || Fail(error, "cannot create " + target);
  }
  if (S_ISREG(st.st_mode)) return CopyRegular(source, target, st, error);
  if (!S_ISDIR(st.st_mode)) {
    if (top) {
      if (error) *error = source + ": neither a file nor a folder";
      return false;
    }
    return true;  // devices, pipes and sockets inside a folder are not data
  }
  if (mkdir(target.c_str(), 0700) != 0) return Fail(error, "cannot create " + target);
  std::vector<std::string> names;
  {
    ScopedDir dir(opendir(source.c_str()));
    if (!dir) return Fail(error, "cannot list " + source);
    while (dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    if (!CopyAny(Rules::Join(source, name), Rules::Join(target, name), false, error)) return false;
  }
  // Times last: copying the contents changed them.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (chmod(target.c_str(), st.st_mode & 07777) != 0 ||
      utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
    return Fail(error, "cannot set the mode and times of " + target);
  }
  return true;
}

}  // namespace

bool CopyFileOrTree(std::string_view source, std::string_view target, std::string* error) {
  return CopyAny(std::string(source), std::string(target), true, error);
}

}  // namespace zuvo::platform

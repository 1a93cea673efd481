#include "protect/filter/guard.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zuvo::filter {
namespace {

using platform::ScopedFd;

std::string ReadAt(int dir, const char* name) {
  ScopedFd fd(openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

ScopedFd OpenProcessFolder(pid_t pid) {
  return ScopedFd(
      open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::vector<std::string> FoldersBelow(const std::string& folder, size_t limit) {
  std::vector<std::string> folders = {folder};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           folder, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && folders.size() < limit;
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path().string());
  }
  return folders;
}

ScopedFd OpenProcessOfPidfd(pid_t pid, int pidfd) {
  ScopedFd dir = OpenProcessFolder(pid);
  if (!dir) return dir;
  // The kernel's handle names the process that acted; while it still has
  // this pid after the folder was opened, the folder is that process's.
  std::string info = ReadAt(AT_FDCWD, ("/proc/self/fdinfo/" + std::to_string(pidfd)).c_str());
  size_t at = info.find("\nPid:");
  if (at == std::string::npos || std::atoll(info.c_str() + at + 5) != pid) return ScopedFd();
  return dir;
}

ScopedFd OpenProcessOfThread(pid_t tid, pid_t* pid) {
  std::string status = ReadAt(AT_FDCWD, ("/proc/" + std::to_string(tid) + "/status").c_str());
  size_t at = status.find("\nTgid:");
  if (at == std::string::npos) return ScopedFd();
  *pid = static_cast<pid_t>(std::atoll(status.c_str() + at + 6));
  return *pid > 0 ? OpenProcessFolder(*pid) : ScopedFd();
}

std::string ImageOf(int process) {
  char target[PATH_MAX];
  ssize_t n = readlinkat(process, "exe", target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace zuvo::filter

// What a quarantine lock did to a file on Linux, read as a second party
// would: its permission bits and its immutable flag.
#ifndef ZUVO_TESTS_SUPPORT_FILE_MODES_H_
#define ZUVO_TESTS_SUPPORT_FILE_MODES_H_

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zuvo::testing {

// The permission bits, or 0xFFFF when the file cannot be looked at.
inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

inline bool ImmutableSet(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
  if (fd >= 0) close(fd);
  return set;
}

}  // namespace zuvo::testing

#endif  // !defined(_WIN32)
#endif  // ZUVO_TESTS_SUPPORT_FILE_MODES_H_

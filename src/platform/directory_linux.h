// Linux only: opening files below any depth. A path of PATH_MAX bytes or
// more is refused whole by every system call (ENAMETOOLONG), however real
// the file; a walk reaches such files one folder at a time, and whatever
// reads them afterwards by path has to do the same.
#ifndef ZUVO_PLATFORM_DIRECTORY_LINUX_H_
#define ZUVO_PLATFORM_DIRECTORY_LINUX_H_

#include <string>

#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {

// open(2) of `path` with `flags`, at any length; invalid with errno set on
// failure. A path shorter than PATH_MAX is opened as it is. A longer one is
// opened from its longest leading part within the limit (resolved as open(2)
// would) down one name at a time, following no link below that part: a
// walk never gives paths through links below its root.
ScopedFd OpenAnyLength(const std::string& path, int flags);
// The same from the root (or the working folder) down, following no
// symbolic link anywhere: a linked folder fails with ENOTDIR, a link as the
// last name with ELOOP (or, with O_PATH, gives the link itself).
ScopedFd OpenWithoutLinks(const std::string& path, int flags);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_DIRECTORY_LINUX_H_

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "platform/directory.h"
#include "platform/directory_linux.h"

namespace zuvo::platform {
namespace {

// Whatever `name` itself is (links not followed). One call gives the type,
// the device and whether a file system is mounted there.
bool StatEntry(int dir_fd, const char* name, struct statx* sx) {
  return ::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE,
                 sx) == 0;
}

// A folder on which a file system is mounted. A bind mount of a folder of
// the same file system keeps its device number, so the kernel's own mark of
// a mount root is asked first; the device number is the fallback where the
// kernel cannot tell.
bool IsMountRoot(const struct statx& sx, dev_t parent_dev) {
  if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent_dev;
}

class LinuxDirReader final : public DirReader {
 public:
  LinuxDirReader(DIR* dir, dev_t dev) : dir_(dir), dev_(dev) {}
  ~LinuxDirReader() override { ::closedir(dir_); }

  bool Next(DirEntry* entry) override {
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir_);
      if (!e) {
        if (errno != 0) error_ = std::strerror(errno);
        return false;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unsigned char type = e->d_type;
      struct statx sx;
      bool have_stat = false;
      if (type == DT_UNKNOWN || type == DT_DIR) {
        // Folders are looked at once more to find mount points; plain files
        // are not, which keeps the walk at one system call per file less.
        have_stat = StatEntry(::dirfd(dir_), e->d_name, &sx);
        if (type == DT_UNKNOWN) {
          if (!have_stat) continue;
          mode_t mode = sx.stx_mode;
          type = S_ISDIR(mode) ? DT_DIR : S_ISLNK(mode) ? DT_LNK : S_ISREG(mode) ? DT_REG : DT_FIFO;
        }
      }
      entry->name = e->d_name;
      if (type == DT_LNK) {
        // Like a Windows link: a link to a folder is a folder with the
        // reparse attribute, a link to a file is a file. Links to nothing
        // or to devices and pipes are passed over: reading those blocks.
        struct stat target;
        if (::fstatat(::dirfd(dir_), e->d_name, &target, 0) != 0) continue;
        if (!S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode)) continue;
        entry->is_dir = S_ISDIR(target.st_mode);
        entry->is_reparse = true;
        entry->is_link = true;
        return true;
      }
      if (type != DT_DIR && type != DT_REG) continue;  // pipes, sockets, devices
      entry->is_dir = type == DT_DIR;
      entry->is_link = false;
      entry->is_reparse = type == DT_DIR && have_stat && IsMountRoot(sx, dev_);
      return true;
    }
  }

 private:
  DIR* dir_;
  dev_t dev_;
};

// Sets `outcome` and `error` from errno after a failed open of a folder.
void OpenFailed(FolderHandle::Outcome* outcome, std::string* error) {
  int code = errno;
  *outcome = code == ENOENT || code == ENOTDIR ? FolderHandle::Outcome::kNotAFolder
                                               : FolderHandle::Outcome::kFailed;
  if (error) *error = std::strerror(code);
}

// A folder as a descriptor. Folders below it are opened with openat, so no
// full path is ever handed to the system and depth has no limit.
class LinuxFolderHandle final : public FolderHandle {
 public:
  LinuxFolderHandle(int fd, dev_t dev) : fd_(fd), dev_(dev) {}
  ~LinuxFolderHandle() override { ::close(fd_); }

  static std::unique_ptr<FolderHandle> Adopt(int fd, Outcome* outcome, std::string* error) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      OpenFailed(outcome, error);
      ::close(fd);
      return nullptr;
    }
    *outcome = Outcome::kOpened;
    return std::make_unique<LinuxFolderHandle>(fd, st.st_dev);
  }

  std::unique_ptr<FolderHandle> OpenChild(const std::string& name, std::string_view,
                                          Outcome* outcome, std::string* error) const override {
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      struct stat st;
      // Replaced by a link since it was listed: not entered, as a link.
      if ((code == ELOOP || code == ENOTDIR) &&
          ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        *outcome = Outcome::kNotFollowed;
        return nullptr;
      }
      errno = code;
      OpenFailed(outcome, error);
      return nullptr;
    }
    struct statx sx;
    // Mounted on since it was listed: not entered, as a mount point.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE, &sx) == 0 &&
        IsMountRoot(sx, dev_)) {
      ::close(fd);
      *outcome = Outcome::kNotFollowed;
      return nullptr;
    }
    return Adopt(fd, outcome, error);
  }

  std::unique_ptr<DirReader> List(std::string* error) const override {
    // A description of its own: the listing's position is not shared.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      if (error) *error = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    return std::make_unique<LinuxDirReader>(dir, dev_);
  }

 private:
  int fd_;
  dev_t dev_;
};

bool IsRealFileSystem(const mntent& m) {
  static const std::set<std::string> kNetworkOrOverlay = {
      "overlay", "nfs", "nfs4", "cifs", "smb3", "9p", "virtiofs", "zfs", "fuse.sshfs"};
  if (std::strncmp(m.mnt_fsname, "/dev/", 5) == 0) return true;
  return kNetworkOrOverlay.count(m.mnt_type) > 0;
}

}  // namespace

std::unique_ptr<DirReader> DirReader::Open(std::string_view folder) {
  std::string path(folder);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return nullptr;
  struct stat st;
  if (::fstat(::dirfd(dir), &st) != 0) {
    ::closedir(dir);
    return nullptr;
  }
  return std::make_unique<LinuxDirReader>(dir, st.st_dev);
}

std::unique_ptr<FolderHandle> FolderHandle::Open(std::string_view path, Outcome* outcome,
                                                 std::string* error) {
  int fd = OpenAnyLength(std::string(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    OpenFailed(outcome, error);
    return nullptr;
  }
  return LinuxFolderHandle::Adopt(fd, outcome, error);
}

namespace {

// Opens the rest of `path` from `at` on, below the folder `dir` (which it
// closes), one name at a time and following no link; the last name with
// `flags`. -1 with errno set on failure.
int OpenBelow(int dir, const std::string& path, size_t at, int flags) {
  while (dir >= 0) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) {
      // The last name: what was asked for.
      const char* last = at < path.size() ? path.c_str() + at : ".";
      int fd = ::openat(dir, last, flags | O_NOFOLLOW | O_CLOEXEC, 0);
      int code = errno;
      ::close(dir);
      errno = code;
      return fd;
    }
    if (end == at) {  // "//": nothing between
      ++at;
      continue;
    }
    std::string name = path.substr(at, end - at);
    int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int code = errno;
    ::close(dir);
    errno = code;
    dir = next;
    at = end + 1;
  }
  return -1;
}

}  // namespace

int OpenAnyLength(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags | O_CLOEXEC, 0);
  // The longest leading part the system takes whole, ending at a separator.
  size_t cut = path.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string head = cut == 0 ? std::string("/") : path.substr(0, cut);
  return OpenBelow(::open(head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), path, cut + 1, flags);
}

int OpenWithoutLinks(const std::string& path, int flags) {
  bool absolute = !path.empty() && path[0] == '/';
  std::string rest = path.empty() ? std::string(".") : path;
  return OpenBelow(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC), rest,
                   absolute ? 1 : 0, flags);
}

bool IsReparsePoint(std::string_view path) {
  std::string p(path);
  struct statx sx;
  if (!StatEntry(AT_FDCWD, p.c_str(), &sx)) return false;
  if (S_ISLNK(sx.stx_mode)) return true;
  if (!S_ISDIR(sx.stx_mode) || p == "/") return false;
  struct stat parent;
  std::string up = p + "/..";
  return ::stat(up.c_str(), &parent) == 0 && IsMountRoot(sx, parent.st_dev);
}

std::vector<std::string> DriveRoots() {
  std::vector<std::string> roots;
  FILE* mounts = ::setmntent("/proc/self/mounts", "r");
  if (!mounts) return roots;
  std::set<dev_t> devices;
  mntent entry;
  char buffer[4096];
  while (::getmntent_r(mounts, &entry, buffer, sizeof buffer)) {
    if (!IsRealFileSystem(entry)) continue;
    struct stat st;
    if (::stat(entry.mnt_dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // A file system mounted twice (bind mounts) is walked once.
    if (!devices.insert(st.st_dev).second) continue;
    roots.emplace_back(entry.mnt_dir);
  }
  ::endmntent(mounts);
  return roots;
}

}  // namespace zuvo::platform

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

#include "platform/directory.h"
#include "platform/directory_linux.h"
#include "platform/scoped_fd_linux.h"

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
  LinuxDirReader(ScopedDir dir, dev_t dev) : dir_(std::move(dir)), dev_(dev) {}

  bool Next(DirEntry* entry) override {
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir_.get());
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
        have_stat = StatEntry(::dirfd(dir_.get()), e->d_name, &sx);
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
        if (::fstatat(::dirfd(dir_.get()), e->d_name, &target, 0) != 0) continue;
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
  ScopedDir dir_;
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
  LinuxFolderHandle(ScopedFd fd, dev_t dev) : fd_(std::move(fd)), dev_(dev) {}

  static std::unique_ptr<FolderHandle> Adopt(ScopedFd fd, Outcome* outcome, std::string* error) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
      OpenFailed(outcome, error);
      return nullptr;
    }
    *outcome = Outcome::kOpened;
    return std::make_unique<LinuxFolderHandle>(std::move(fd), st.st_dev);
  }

  std::unique_ptr<FolderHandle> OpenChild(const std::string& name, std::string_view,
                                          Outcome* outcome, std::string* error) const override {
    ScopedFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      int code = errno;
      struct stat st;
      // Replaced by a link since it was listed: not entered, as a link.
      if ((code == ELOOP || code == ENOTDIR) &&
          ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        *outcome = Outcome::kNotFollowed;
        return nullptr;
      }
      errno = code;
      OpenFailed(outcome, error);
      return nullptr;
    }
    struct statx sx;
    // Mounted on since it was listed: not entered, as a mount point.
    if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE, &sx) == 0 &&
        IsMountRoot(sx, dev_)) {
      *outcome = Outcome::kNotFollowed;
      return nullptr;
    }
    return Adopt(std::move(fd), outcome, error);
  }

  std::unique_ptr<DirReader> List(std::string* error) const override {
    // A description of its own: the listing's position is not shared.
    ScopedDir dir =
        ScopedDir::Adopt(ScopedFd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!dir) {
      if (error) *error = std::strerror(errno);
      return nullptr;
    }
    return std::make_unique<LinuxDirReader>(std::move(dir), dev_);
  }

  std::optional<Facts> Inspect(const std::string& name) const override {
    struct stat st;
    if (!ValidName(name) || ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::nullopt;
    }
    return FactsOf(st);
  }

  bool RemoveFile(const std::string& name, const std::optional<FileIdentity>& expected,
                  std::string* error) const override {
    // Between this look and the unlink the entry can change only to another
    // entry of this same folder: whatever it is then, only its name here goes.
    if (!CheckEntry(name, expected, /*may_be_missing=*/false, nullptr, error)) return false;
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return Fail(error);
    return true;
  }

  bool RemoveEmptyFolder(const std::string& name) const override {
    return ValidName(name) && ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) == 0;
  }

  std::optional<std::string> ReadFile(const std::string& name, size_t limit,
                                      std::string* error) const override {
    if (!ValidName(name)) {
      SetError(error, "not a file name: " + name);
      return std::nullopt;
    }
    // Not blocking on a FIFO put in its place.
    ScopedFd fd(::openat(fd_.get(), name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      Fail(error);
      return std::nullopt;
    }
    std::optional<std::string> content;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
      Fail(error);
    } else if (!S_ISREG(st.st_mode)) {
      SetError(error, name + ": not a regular file");
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
      SetError(error, name + ": larger than " + std::to_string(limit) + " bytes");
    } else {
      content.emplace();
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          Fail(error);
          content.reset();
          break;
        }
        if (n == 0) break;
        content->append(buffer, static_cast<size_t>(n));
        if (content->size() > limit) {
          SetError(error, name + ": larger than " + std::to_string(limit) + " bytes");
          content.reset();
          break;
        }
      }
    }
    return content;
  }

  bool WriteFile(const std::string& name, std::string_view content,
                 const std::optional<FileIdentity>& expected, bool owner_only,
                 std::string* error) const override {
    struct stat old {};
    bool replacing = false;
    if (!CheckEntry(name, expected, /*may_be_missing=*/!expected, &old, error)) return false;
    replacing = old.st_ino != 0 && S_ISREG(old.st_mode);
    std::string temp = "." + name + ".tmp-" + std::to_string(::getpid());
    ::unlinkat(fd_.get(), temp.c_str(), 0);  // left by an interrupted write
    ScopedFd fd(::openat(fd_.get(), temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         owner_only ? 0600 : 0644));
    if (!fd) return Fail(error);
    bool ok = true;
    if (replacing) {
      // The owner's file stays the owner's; ignored where not permitted.
      (void)!::fchown(fd.get(), old.st_uid, old.st_gid);
      ::fchmod(fd.get(), old.st_mode & 07777);
    }
    for (size_t done = 0; ok && done < content.size();) {
      ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = Fail(error);
      if (n > 0) done += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd.get()) != 0) ok = Fail(error);
    if (!fd.Close() && ok) ok = Fail(error);
    if (ok && ::renameat(fd_.get(), temp.c_str(), fd_.get(), name.c_str()) != 0) ok = Fail(error);
    if (!ok) {
      int code = errno;
      ::unlinkat(fd_.get(), temp.c_str(), 0);
      errno = code;
      return false;
    }
    ::fsync(fd_.get());
    return true;
  }

  bool MakeLink(const std::string& target, const std::string& name) const override {
    return ValidName(name) && ::symlinkat(target.c_str(), fd_.get(), name.c_str()) == 0;
  }

  std::unique_ptr<FolderHandle> OpenOrMakeChild(const std::string& name, Outcome* outcome,
                                                std::string* error) const override {
    if (!ValidName(name)) {
      *outcome = Outcome::kFailed;
      SetError(error, "not a folder name: " + name);
      return nullptr;
    }
    if (::mkdirat(fd_.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      OpenFailed(outcome, error);
      return nullptr;
    }
    return OpenChild(name, name, outcome, error);
  }

 private:
  static bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  }
  static void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
  }
  static bool Fail(std::string* error) {
    SetError(error, std::strerror(errno));
    return false;
  }
  static Facts FactsOf(const struct stat& st) {
    Facts facts;
    facts.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    facts.is_file = S_ISREG(st.st_mode);
    facts.is_dir = S_ISDIR(st.st_mode);
    facts.is_link = S_ISLNK(st.st_mode);
    facts.size = facts.is_file ? static_cast<uint64_t>(st.st_size) : 0;
    return facts;
  }
  // The entry may be acted on: not a folder, and `expected` when given.
  bool CheckEntry(const std::string& name, const std::optional<FileIdentity>& expected,
                  bool may_be_missing, struct stat* out, std::string* error) const {
    if (!ValidName(name)) {
      SetError(error, "not a file name: " + name);
      return false;
    }
    struct stat st {};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && may_be_missing) return true;
      return Fail(error);
    }
    if (S_ISDIR(st.st_mode)) {
      SetError(error, name + ": a folder is never deleted or replaced");
      return false;
    }
    if (expected && !(FactsOf(st).identity == *expected)) {
      SetError(error, name + ": not the file that was judged or listed (it was replaced)");
      return false;
    }
    if (out) *out = st;
    return true;
  }

  ScopedFd fd_;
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
  ScopedDir dir(::opendir(path.c_str()));
  if (!dir) return nullptr;
  struct stat st;
  if (::fstat(::dirfd(dir.get()), &st) != 0) return nullptr;
  return std::make_unique<LinuxDirReader>(std::move(dir), st.st_dev);
}

std::unique_ptr<FolderHandle> FolderHandle::Open(std::string_view path, Outcome* outcome,
                                                 std::string* error) {
  ScopedFd fd = OpenAnyLength(std::string(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) {
    OpenFailed(outcome, error);
    return nullptr;
  }
  return LinuxFolderHandle::Adopt(std::move(fd), outcome, error);
}

namespace {

// Opens the rest of `path` from `at` on, below the folder `dir`, one name
// at a time and following no link; the last name with `flags`. Invalid with
// errno set on failure.
ScopedFd OpenBelow(ScopedFd dir, const std::string& path, size_t at, int flags) {
  while (dir) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) {
      // The last name: what was asked for.
      const char* last = at < path.size() ? path.c_str() + at : ".";
      return ScopedFd(::openat(dir.get(), last, flags | O_NOFOLLOW | O_CLOEXEC, 0));
    }
    if (end == at) {  // "//": nothing between
      ++at;
      continue;
    }
    std::string name = path.substr(at, end - at);
    dir =
        ScopedFd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    at = end + 1;
  }
  return ScopedFd();
}

}  // namespace

ScopedFd OpenAnyLength(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ScopedFd(::open(path.c_str(), flags | O_CLOEXEC, 0));
  // The longest leading part the system takes whole, ending at a separator.
  size_t cut = path.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos) {
    errno = ENAMETOOLONG;
    return ScopedFd();
  }
  std::string head = cut == 0 ? std::string("/") : path.substr(0, cut);
  return OpenBelow(ScopedFd(::open(head.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path, cut + 1,
                   flags);
}

ScopedFd OpenWithoutLinks(const std::string& path, int flags) {
  bool absolute = !path.empty() && path[0] == '/';
  std::string rest = path.empty() ? std::string(".") : path;
  return OpenBelow(ScopedFd(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), rest,
                   absolute ? 1 : 0, flags);
}

namespace {

void SplitNames(const std::string& path, std::deque<std::string>* names) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names->push_back(std::move(name));
    at = end + 1;
  }
}

// A link only this process's user (or root) could have made or changed: it
// and the folder holding it are theirs, and that folder is closed to writes
// by anyone else.
bool TrustedLink(int folder, const struct stat& link) {
  const uid_t me = ::geteuid();
  struct stat st;
  if (::fstat(folder, &st) != 0) return false;
  auto ours = [me](uid_t owner) { return owner == 0 || owner == me; };
  return ours(link.st_uid) && ours(st.st_uid) && (st.st_mode & 022) == 0;
}

std::optional<std::string> ReadLinkAt(int folder, const std::string& name) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::unique_ptr<FolderHandle> FolderHandle::OpenWithoutLinks(std::string_view path_view,
                                                             std::string_view root_view,
                                                             Outcome* outcome, std::string* error) {
  std::string path(path_view);
  std::string root = root_view.empty() ? std::string("/") : std::string(root_view);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  bool below = path == root || (path.compare(0, root.size(), root) == 0 &&
                                (root == "/" || path[root.size()] == '/'));
  if (!below) {
    *outcome = Outcome::kFailed;
    if (error) *error = path + " is not below " + root;
    return nullptr;
  }
  ScopedFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    OpenFailed(outcome, error);
    return nullptr;
  }
  std::deque<std::string> names;
  SplitNames(path.substr(std::min(path.size(), root == "/" ? size_t{1} : root.size() + 1)), &names);
  int links = 0;
  while (!names.empty()) {
    std::string name = std::move(names.front());
    names.pop_front();
    ScopedFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int code = errno;
      struct stat st;
      bool link = (code == ELOOP || code == ENOTDIR) &&
                  ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(st.st_mode);
      // The system's own links (/bin to usr/bin, /var/run to /run) are
      // followed: no other user can make or change them.
      std::optional<std::string> target;
      if (link && ++links <= 40 && TrustedLink(dir.get(), st)) {
        target = ReadLinkAt(dir.get(), name);
      }
      if (target) {
        std::deque<std::string> more;
        SplitNames(*target, &more);
        names.insert(names.begin(), more.begin(), more.end());
        if (!target->empty() && (*target)[0] == '/') {
          dir = ScopedFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
          if (!dir) {
            OpenFailed(outcome, error);
            return nullptr;
          }
        }
        continue;
      }
      if (link) {
        *outcome = Outcome::kNotFollowed;
        if (error) *error = "a symbolic link is on the path (" + name + "); links are not followed";
        return nullptr;
      }
      errno = code;
      OpenFailed(outcome, error);
      return nullptr;
    }
    dir = std::move(next);
  }
  return LinuxFolderHandle::Adopt(std::move(dir), outcome, error);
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

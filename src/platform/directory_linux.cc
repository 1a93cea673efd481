#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/directory.h"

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
    while (dirent* e = ::readdir(dir_)) {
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
    return false;
  }

 private:
  DIR* dir_;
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

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/directory.h"

namespace zuvo::platform {
namespace {

class LinuxDirReader final : public DirReader {
 public:
  LinuxDirReader(DIR* dir, dev_t dev) : dir_(dir), dev_(dev) {}
  ~LinuxDirReader() override { ::closedir(dir_); }

  bool Next(DirEntry* entry) override {
    while (dirent* e = ::readdir(dir_)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unsigned char type = e->d_type;
      struct stat st;
      bool have_stat = false;
      if (type == DT_UNKNOWN || type == DT_DIR) {
        // Folders are looked at once more to find mount points; plain files
        // are not, which keeps the walk at one system call per file less.
        have_stat = ::fstatat(::dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (type == DT_UNKNOWN) {
          if (!have_stat) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK
                                                : S_ISREG(st.st_mode) ? DT_REG
                                                                      : DT_FIFO;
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
        return true;
      }
      if (type != DT_DIR && type != DT_REG) continue;  // pipes, sockets, devices
      entry->is_dir = type == DT_DIR;
      entry->is_reparse = type == DT_DIR && have_stat && st.st_dev != dev_;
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
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISDIR(st.st_mode) || p == "/") return false;
  struct stat parent;
  std::string up = p + "/..";
  return ::stat(up.c_str(), &parent) == 0 && parent.st_dev != st.st_dev;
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

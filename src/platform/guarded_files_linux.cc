#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "platform/guarded_files.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

constexpr size_t kMaxFolders = 4096;
constexpr size_t kMaxEntries = 200000;

using InodeSet = std::set<std::pair<uint64_t, uint64_t>>;

// Reads the flags of the entry at `path` (a file or folder, never a link)
// and, unless `want` is empty, sets or clears the immutable one. False when
// the entry cannot be opened or has no flags.
bool ChangeFlag(const std::string& path, std::optional<bool> want, bool* was,
                std::pair<uint64_t, uint64_t>* inode = nullptr) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  int flags = 0;
  bool ok = fstat(fd.get(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
            ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    if (was) *was = (flags & FS_IMMUTABLE_FL) != 0;
    if (inode) *inode = {st.st_dev, st.st_ino};
    if (want) {
      int wanted = *want ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = wanted == flags || ioctl(fd.get(), FS_IOC_SETFLAGS, &wanted) == 0;
    }
  }
  return ok;  // errno survives the close
}

// Every folder and file below `root` (itself first), no links, bounded.
std::vector<std::string> EntriesBelow(const std::string& root) {
  std::vector<std::string> entries = {root};
  size_t folders = 1;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator() && entries.size() < kMaxEntries;
       it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    if (it->is_directory(ec)) {
      if (++folders > kMaxFolders) {
        it.disable_recursion_pending();
        continue;
      }
    } else if (!it->is_regular_file(ec)) {
      continue;
    }
    entries.push_back(it->path().string());
  }
  return entries;
}

InodeSet ReadRecord(const std::string& record, bool* exists) {
  InodeSet inodes;
  std::ifstream in(record);
  *exists = static_cast<bool>(in);
  uint64_t dev, ino;
  while (in >> dev >> ino) inodes.insert({dev, ino});
  return inodes;
}

bool WriteRecord(const std::string& record, const InodeSet& inodes) {
  std::string temp = record + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (const auto& [dev, ino] : inodes) out << dev << ' ' << ino << '\n';
    out.flush();
    if (!out) return false;
  }
  return rename(temp.c_str(), record.c_str()) == 0;
}

std::recursive_mutex own_mutex;             // held by every OwnChange
std::vector<std::string> own_folders;       // guarded by own_mutex
std::map<std::string, int> lifted_folders;  // folder -> holders; guarded by own_mutex

bool Below(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || path[root.size()] == '/'));
}

}  // namespace

bool FlagGuardedFolders(const std::vector<std::string>& folders, const std::string& record,
                        std::string* error) {
  std::vector<std::string> entries;
  for (const std::string& folder : folders) {
    std::vector<std::string> below = EntriesBelow(folder);
    entries.insert(entries.end(), below.begin(), below.end());
  }
  bool have_record = false;
  InodeSet before = ReadRecord(record, &have_record);
  if (!have_record) {
    for (const std::string& entry : entries) {
      bool was = false;
      std::pair<uint64_t, uint64_t> inode;
      if (ChangeFlag(entry, std::nullopt, &was, &inode) && was) before.insert(inode);
    }
    if (!WriteRecord(record, before)) {
      *error = "cannot write " + record + ": " + std::strerror(errno);
      return false;
    }
  }
  for (const std::string& entry : entries) {
    bool is_root = false;
    for (const std::string& folder : folders) is_root = is_root || entry == folder;
    // A file that cannot take the flag (gone, or a file system without
    // flags) is no reason to stop; a guarded folder that cannot is.
    if (!ChangeFlag(entry, true, nullptr) && is_root) {
      *error = "cannot make " + entry + " unchangeable: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void ReleaseGuardedFolders(const std::vector<std::string>& folders, const std::string& record) {
  bool have_record = false;
  InodeSet before = ReadRecord(record, &have_record);
  if (!have_record) return;
  for (const std::string& folder : folders) {
    for (const std::string& entry : EntriesBelow(folder)) {
      bool was = false;
      std::pair<uint64_t, uint64_t> inode;
      if (!ChangeFlag(entry, std::nullopt, &was, &inode) || !was || before.count(inode)) continue;
      ChangeFlag(entry, false, nullptr);
    }
  }
  unlink(record.c_str());
}

void SetOwnGuardedFolders(std::vector<std::string> folders) {
  std::lock_guard lock(own_mutex);
  own_folders = std::move(folders);
}

OwnChange::OwnChange(std::string_view path) : path_(path) {
  size_t slash = path_.rfind('/');
  folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
  // Held only for changes below own guarded folders: others never wait.
  std::unique_lock lock(own_mutex);
  bool covered = false;
  for (const std::string& root : own_folders) covered = covered || Below(folder_, root);
  if (!covered) return;
  int& holders = lifted_folders[folder_];
  if (holders == 0) {
    bool flagged = false;
    if (!ChangeFlag(folder_, false, &flagged) || !flagged) {
      lifted_folders.erase(folder_);
      return;  // not flagged: the protection does not run
    }
  }
  ++holders;
  active_ = true;
  ChangeFlag(path_, false, nullptr);
  lock.release();  // kept until the change is done
}

OwnChange::~OwnChange() {
  if (!active_) return;
  ChangeFlag(path_, true, nullptr);
  if (--lifted_folders[folder_] == 0) {
    lifted_folders.erase(folder_);
    ChangeFlag(folder_, true, nullptr);
  }
  own_mutex.unlock();
}

}  // namespace zuvo::platform

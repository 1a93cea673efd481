#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/directory_linux.h"
#include "platform/file_lock.h"
#include "platform/mode_journal_linux.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

constexpr char kLinkRefused[] =
    "a symbolic link is on the path; links are not followed and not locked";

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool SetRange(int fd, short type, uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = static_cast<off_t>(length);
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool ChangeImmutable(int fd, bool on) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  if (wanted == flags) return true;
  return ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

class LinuxFileLock final : public FileLock {
 public:
  LinuxFileLock(std::shared_ptr<ModeJournal> journal, std::string path, ScopedFd fd,
                uint64_t length, const struct stat& st)
      : journal_(std::move(journal)),
        path_(std::move(path)),
        journal_path_(path_),
        fd_(std::move(fd)),
        length_(length),
        dev_(st.st_dev),
        inode_(st.st_ino),
        mode_(st.st_mode & 07777) {}

  ~LinuxFileLock() override {
    std::string ignored;
    if (locked_ && !kept_) Unlock(&ignored);
  }

  // The mode stays taken and its journal record live: the journal file
  // outlives this run, and the next start keeps the file stripped while
  // it is listed. The byte-range lock goes with the descriptor.
  void Keep() override { kept_ = true; }

  uint64_t length() const override { return length_; }

  bool Unlock(std::string* error) override {
    std::string failure;
    if (taken_) {
      // The flag first: an immutable file refuses a new mode.
      if (immutable_set_ && !ChangeImmutable(fd_.get(), false)) {
        failure = Errno("cannot clear the immutable flag of " + path_);
      }
      if (fchmod(fd_.get(), mode_) == 0) {
        taken_ = false;
        journal_->RecordGivenBack(journal_path_, inode_);
      } else if (failure.empty()) {
        failure = Errno("cannot give the mode back to " + path_);
      }
    }
    if (locked_) {
      if (SetRange(fd_.get(), F_UNLCK, length_)) {
        locked_ = false;
      } else if (failure.empty()) {
        failure = Errno("cannot unlock " + path_);
      }
    }
    if (failure.empty()) return true;
    if (error) *error = failure;
    return false;
  }

  FileIdentity identity() const override {
    return {static_cast<uint64_t>(dev_), static_cast<uint64_t>(inode_)};
  }

  bool StillAt(std::string_view path) const override {
    struct stat st {};
    return lstat(std::string(path).c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == inode_;
  }

  bool Gone() const override {
    struct stat st {};
    return fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
  }

  std::string Follow() override {
    std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    std::string now(4096, '\0');
    for (;;) {
      ssize_t n = readlink(link.c_str(), now.data(), now.size());
      if (n < 0) return {};
      if (static_cast<size_t>(n) < now.size()) {
        now.resize(static_cast<size_t>(n));
        break;
      }
      now.resize(now.size() * 2);
    }
    // Only a name that leads to this very file: not that of a deleted one
    // (" (deleted)" appended, though another hard link may remain), nor one
    // outside this process's view of the tree.
    if (now.empty() || now[0] != '/' || !StillAt(now)) return {};
    if (taken_ && now != journal_path_) {
      // The new place is on disk before the old one is let go.
      ModeRecord moved{now, inode_, mode_, true, static_cast<uint64_t>(dev_)};
      std::string ignored;
      if (journal_->RecordTaken({moved}, &ignored)) {
        journal_->RecordGivenBack(journal_path_, inode_);
        journal_path_ = now;
      }
    }
    return now;
  }

  // Commit, first half: what the journal must hold before the mode goes.
  ModeRecord Record() {
    if (auto known = journal_->Known(path_, inode_)) {
      // Stripped by a run that crashed: the first original mode stays the one
      // given back.
      mode_ = known->mode;
      carried_ = true;
      return *known;
    }
    return ModeRecord{path_, inode_, mode_, true, static_cast<uint64_t>(dev_)};
  }

  // Commit, second half.
  bool Take(std::string* error) {
    if (fchmod(fd_.get(), 0) != 0) {
      *error = Errno("cannot take the permissions of " + path_);
      if (!carried_) journal_->RecordGivenBack(journal_path_, inode_);
      return false;
    }
    taken_ = true;
    // Where the process may set it, the immutable flag also stops deletion,
    // renaming and writes through handles opened earlier.
    immutable_set_ = ChangeImmutable(fd_.get(), true);
    return true;
  }

 private:
  std::shared_ptr<ModeJournal> journal_;
  const std::string path_;
  std::string journal_path_;  // where the journal has the file: it follows moves
  const ScopedFd fd_;         // closed after the destructor has unlocked
  const uint64_t length_;
  const dev_t dev_;
  const uint64_t inode_;
  uint32_t mode_;
  bool locked_ = true;
  bool taken_ = false;
  bool immutable_set_ = false;
  bool carried_ = false;  // the journal already held this file's mode
  bool kept_ = false;     // left stripped when this object goes
};

class LinuxFileLocker final : public FileLocker {
 public:
  explicit LinuxFileLocker(const std::string& folder)
      : journal_(std::make_shared<ModeJournal>(folder)) {}

  std::unique_ptr<FileLock> TryLock(std::string_view path_view, std::string* error) override {
    std::string path(path_view);
    // A file an earlier run left stripped (and perhaps immutable) is locked
    // again without its mode coming back in between: only the flag goes,
    // which would refuse the open for writing. Where this process cannot
    // open a file of mode 000 (no CAP_DAC_OVERRIDE), the mode comes back
    // first and is taken again at Commit.
    journal_->ClearCarriedImmutable(path);
    // Not blocking on a FIFO; only regular files are locked, and no link
    // on the way is followed.
    constexpr int kFlags = O_RDWR | O_NOCTTY | O_NONBLOCK;
    ScopedFd fd = OpenWithoutLinks(path, kFlags);
    if (!fd && errno == EACCES) {
      journal_->SettleCarried(path);
      fd = OpenWithoutLinks(path, kFlags);
    }
    if (!fd) {
      int saved = errno;
      if ((saved == ELOOP || saved == ENOTDIR) && LinkOnPath(path)) {
        *error = path + ": " + kLinkRefused;
      } else {
        errno = saved;
        *error = Errno("cannot open " + path);
      }
      return nullptr;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = S_ISREG(st.st_mode) ? Errno("cannot read the size of " + path)
                                   : path + ": not a regular file";
      return nullptr;
    }
    uint64_t length = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 1;
    if (!SetRange(fd.get(), F_WRLCK, length)) {
      *error = Errno("cannot lock " + path);
      return nullptr;
    }
    return std::make_unique<LinuxFileLock>(journal_, path, std::move(fd), length, st);
  }

  std::vector<CommitFailure> Commit(const std::vector<FileLock*>& fresh) override {
    std::vector<CommitFailure> failures;
    if (fresh.empty()) return failures;
    std::vector<ModeRecord> records;
    records.reserve(fresh.size());
    for (FileLock* lock : fresh) records.push_back(static_cast<LinuxFileLock*>(lock)->Record());
    // One flush for the batch; without it no mode may change.
    std::string error;
    if (!journal_->RecordTaken(records, &error)) {
      for (FileLock* lock : fresh)
        failures.push_back({lock, "cannot record the file's mode: " + error});
      return failures;
    }
    for (FileLock* lock : fresh) {
      if (!static_cast<LinuxFileLock*>(lock)->Take(&error)) failures.push_back({lock, error});
    }
    return failures;
  }

  std::vector<std::string> RecoverLeftovers(const PathTest& still_quarantined) override {
    return journal_->RecoverLeftovers(still_quarantined);
  }

  void GiveBackKept(std::string_view path) override { journal_->SettleCarriedWithin(path); }
  void HandOver() override { journal_->Close(); }

 private:
  std::shared_ptr<ModeJournal> journal_;
};

}  // namespace

std::optional<FileIdentity> IdentifyFile(std::string_view path) {
  return IdentifyFile(path, nullptr);
}

std::optional<FileIdentity> IdentifyTarget(std::string_view path) {
  struct stat st {};
  if (stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> IdentifyFile(std::string_view path, std::optional<uint64_t>* owner) {
  if (owner) owner->reset();
  struct stat st {};
  if (lstat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  if (owner) *owner = static_cast<uint64_t>(st.st_uid);
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// Permissions taken away, the immutable flag where the program may set it;
// root still reads through both.
std::string_view QuarantineLockKey() {
  return "lists.quarantine.desc.linux";
}

bool LinkOnPath(std::string_view path_view) {
  std::string path(path_view);
  ScopedFd dir(open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  bool link = false;
  for (size_t pos = 0; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    struct stat st {};
    if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(st.st_mode)) {
      link = true;
      break;
    }
    if (!S_ISDIR(st.st_mode)) break;
    ScopedFd next(openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) break;
    dir = std::move(next);
  }
  return link;
}

std::unique_ptr<FileLocker> FileLocker::Create(const std::string& state_folder) {
  return std::make_unique<LinuxFileLocker>(state_folder);
}

}  // namespace zuvo::platform

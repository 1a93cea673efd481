/*
 * Keeps a record on disk of files whose mode bits were taken away, so that a later start can
 * restore them if this run does not. A run appends JSON lines to its own journal file and holds a
 * lock on it. A journal whose lock is free belongs to a run that is over: RecoverLeftovers replays
 * it and either restores a mode or carries the record into the current journal. `live_` mirrors
 * what is still taken, `carried_` marks the keys that came from earlier runs, and `mutex_` guards
 * both. Modes are restored outside that mutex.
 */
#include "platform/mode_journal_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/crypto.h"
#include "platform/directory_linux.h"
#include "platform/guarded_files.h"
#include "platform/path_rules.h"

namespace zuvo::platform {
namespace {

using Json = nlohmann::json;

constexpr char kSuffix[] = ".journal";
// Added after the whole journal name, so an unfinished compaction ends in ".journal.compact" and
// does not match kSuffix alone.
constexpr char kCompactSuffix[] = ".compact";

// Reads errno, so it belongs right after the call that failed.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// An exclusive lock on the whole journal file: held while its run lives.
bool LockWhole(int fd) {
  // A zero start and length cover the file to its end, however far it grows; F_OFD_SETLK also
  // requires l_pid to be zero.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // The lock belongs to the open file description, so a second open of the file conflicts even
  // within one process. The call fails at once instead of waiting.
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// write may take fewer bytes than asked, so the loop goes on from `done`. A failure can leave part
// of the text in the file.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Flushing the folder makes a new or renamed entry survive a crash; a failure is ignored.
void SyncFolder(const std::string& folder) {
  ScopedFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) fsync(dir.get());
}

// JSON escapes a newline inside a path, so each record stays on one line and Replay can split at
// '\n'.
std::string TakenLine(const ModeRecord& r) {
  return Json{{"op", "taken"},      {"path", r.path}, {"inode", r.inode},
              {"device", r.device}, {"mode", r.mode}, {"immutable", r.immutable}}
             .dump(-1, ' ', false, Json::error_handler_t::replace) +
         "\n";
}

// Path and inode are enough, as they form the key under which Replay drops the earlier record.
std::string GivenBackLine(const std::string& path, uint64_t inode) {
  return Json{{"op", "given_back"}, {"path", path}, {"inode", inode}}.dump(
             -1, ' ', false, Json::error_handler_t::replace) +
         "\n";
}

// Replays a journal's lines: what is still taken.
std::map<std::pair<std::string, uint64_t>, ModeRecord> Replay(const std::string& text) {
  // Lines apply in order, so the last one for a key decides: taken, given_back, taken leaves the
  // second taken record.
  std::map<std::pair<std::string, uint64_t>, ModeRecord> live;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) break;  // a torn last line
    // Parsing without exceptions gives a discarded value for a damaged line; the is_object test
    // skips it and the lines after it still count.
    Json j = Json::parse(text.begin() + static_cast<std::ptrdiff_t>(begin),
                         text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    begin = end + 1;
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string() || !j.contains("inode") ||
        !j["inode"].is_number_unsigned()) {
      continue;
    }
    ModeRecord r;
    r.path = j["path"].get<std::string>();
    r.inode = j["inode"].get<uint64_t>();
    auto key = std::make_pair(r.path, r.inode);
    std::string op = j.value("op", "");
    if (op == "taken" && j.contains("mode") && j["mode"].is_number_unsigned()) {
      // Keeps the permission, setuid, setgid and sticky bits: 0100644 becomes 0644.
      r.mode = j["mode"].get<uint32_t>() & 07777;
      r.immutable = j.value("immutable", false);
      if (j.contains("device") && j["device"].is_number_unsigned())
        r.device = j["device"].get<uint64_t>();
      live[key] = r;
    } else if (op == "given_back") {
      live.erase(key);
    }
  }
  return live;
}

std::optional<std::string> ReadFd(int fd) {
  std::string text;
  char buffer[65536];
  if (lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// kSettled: the record is finished, because the mode was restored or the file is no longer ours to
// change. kMissing: the file is not at its path now. kFailed: a system call failed and the record
// is still needed.
enum class GiveBack { kSettled, kMissing, kFailed };

// A read-only descriptor of the file `r` names, reached without links, only
// while it is the very file recorded and still stripped; -1 otherwise.
ScopedFd OpenRecorded(const ModeRecord& r) {
  // O_PATH needs no read permission on the file itself, whose mode is expected to be 0.
  ScopedFd at(OpenWithoutLinks(r.path, O_PATH));
  if (!at) return ScopedFd();
  struct stat st {};
  // A recorded device of 0 leaves the device out of the comparison.
  if (fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != r.inode ||
      (r.device != 0 && st.st_dev != r.device) || (st.st_mode & 07777) != 0) {
    return ScopedFd();
  }
  const std::string self = "/proc/self/fd/" + std::to_string(at.get());
  // ioctl does not work on an O_PATH descriptor, so the same file is opened again for reading.
  return ScopedFd(open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

// Reads the flags first so that the other ones are kept, and writes only when the bit changes.
bool SetImmutable(int fd, bool on) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return false;
  int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}

// Changes nothing until the path is shown to lead to the recorded file with its mode still 0.
// `error` must not be null; it is set for kFailed alone.
GiveBack GiveBackOne(const ModeRecord& r, std::string* error) {
  // Held by a descriptor from here on: whatever is renamed or swapped at the
  // path meanwhile, only the file checked below is changed.
  ScopedFd fd(OpenWithoutLinks(r.path, O_PATH));
  if (!fd) {
    // A link on the way is treated as a missing file: the recorded file may
    // come back to its place later.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return GiveBack::kMissing;
    *error = Errno(r.path);
    return GiveBack::kFailed;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    *error = Errno(r.path);
    return GiveBack::kFailed;
  }
  if (S_ISLNK(st.st_mode)) return GiveBack::kMissing;
  // Another file now, or a mode someone already set: not ours to touch.
  if (!S_ISREG(st.st_mode) || st.st_ino != r.inode || (r.device != 0 && st.st_dev != r.device) ||
      (st.st_mode & 07777) != 0) {
    return GiveBack::kSettled;
  }
  // The descriptor's own name in /proc reaches exactly the opened file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  GiveBack result = GiveBack::kSettled;
  // The flag has to go before the chmod, which an immutable file refuses. If the flags cannot be
  // read, the chmod below decides the result.
  if (r.immutable) {
    ScopedFd rw(open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    int flags = 0;
    if (rw && ioctl(rw.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
      flags &= ~FS_IMMUTABLE_FL;
      if (ioctl(rw.get(), FS_IOC_SETFLAGS, &flags) != 0) {
        *error = Errno("cannot clear the immutable flag of " + r.path);
        result = GiveBack::kFailed;
      }
    }
  }
  // Goes through /proc because fchmod refuses an O_PATH descriptor. After a failure the mode is
  // still 0, so a later attempt passes the check above again.
  if (result == GiveBack::kSettled && chmod(self.c_str(), r.mode) != 0) {
    *error = Errno("cannot give the mode back to " + r.path);
    result = GiveBack::kFailed;
  }
  return result;
}

}  // namespace

// Leaves the journal alone. A missing file counts as a failure here, while one that was replaced
// or already has a mode counts as success.
bool GiveModeBack(const ModeRecord& record, std::string* error) {
  std::string ignored;
  GiveBack result = GiveBackOne(record, error ? error : &ignored);
  if (result == GiveBack::kMissing && error) *error = record.path + ": missing";
  return result == GiveBack::kSettled;
}

ModeJournal::ModeJournal(std::string folder) : folder_(std::move(folder)) {}

ModeJournal::~ModeJournal() = default;

// Leaves the journal file and its lines on disk and gives up the lock with the descriptor, so the
// next start can recover it. EnsureOpenLocked then refuses to create another.
void ModeJournal::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (fd_) fsync(fd_.get());
  fd_.reset();
  live_.clear();
  carried_.clear();
}

// Needs `mutex_` held and a non-null `error`. The file is created at the first append, and again
// after RecordGivenBack has removed it.
bool ModeJournal::EnsureOpenLocked(std::string* error) {
  if (fd_) return true;
  if (closed_) {
    *error = "the journal was handed over to the next start";
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  // The random part keeps names apart when a process id is used again, and O_EXCL refuses a name
  // that still exists.
  uint8_t random[6];
  RandomBytes(random, sizeof random);
  std::string file =
      PosixPathRules::Join(folder_, FileNamePrefix() + std::to_string(getpid()) + "-" +
                                        HexLower(random, sizeof random) + kSuffix);
  OwnChange own(file);
  ScopedFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) {
    *error = Errno("cannot create " + file);
    return false;
  }
  if (!LockWhole(fd.get())) {
    *error = Errno("cannot lock " + file);
    unlink(file.c_str());
    return false;
  }
  SyncFolder(folder_);
  // The members change only after every step has worked, so the next append can try again after a
  // failure.
  fd_ = std::move(fd);
  file_ = file;
  return true;
}

bool ModeJournal::AppendLocked(const std::string& text, bool flush, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (!EnsureOpenLocked(error)) return false;
  OwnChange own(file_);
  if (!WriteAll(fd_.get(), text)) {
    *error = Errno("cannot write " + file_);
    return false;
  }
  // fdatasync also writes the new file size, without which the appended lines could not be read
  // back.
  if (flush && fdatasync(fd_.get()) != 0) {
    *error = Errno("cannot flush " + file_);
    return false;
  }
  return true;
}

// `live_` is updated only after the flushed write, so true means a later start can find the
// records. On failure `live_` is unchanged, though some lines may already be in the file.
bool ModeJournal::RecordTaken(const std::vector<ModeRecord>& records, std::string* error) {
  if (records.empty()) return true;
  std::lock_guard lock(mutex_);
  std::string text;
  for (const ModeRecord& r : records) text += TakenLine(r);
  if (!AppendLocked(text, true, error)) return false;
  for (const ModeRecord& r : records) live_[{r.path, r.inode}] = r;
  // Counts lines in the file, also those that replace a record with the same key;
  // CompactIfLargeLocked compares this with the size of `live_`.
  lines_ += records.size();
  return true;
}

std::optional<ModeRecord> ModeJournal::Known(const std::string& path, uint64_t inode) {
  std::lock_guard lock(mutex_);
  auto it = live_.find({path, inode});
  if (it == live_.end()) return std::nullopt;
  return it->second;
}

// Copies the records under the lock and settles them after releasing it, because SettleRecords
// takes `mutex_` itself.
void ModeJournal::SettleCarried(const std::string& path) {
  std::vector<ModeRecord> records;
  {
    std::lock_guard lock(mutex_);
    if (carried_.empty()) return;
    // Keys sort by path and then inode, so starting at inode 0 reaches every inode recorded for
    // this path.
    for (auto it = live_.lower_bound({path, 0}); it != live_.end() && it->first.first == path;
         ++it) {
      if (carried_.count(it->first)) records.push_back(it->second);
    }
  }
  SettleRecords(records);
}

void ModeJournal::SettleCarriedWithin(std::string_view folder) {
  std::vector<ModeRecord> records;
  {
    std::lock_guard lock(mutex_);
    for (const auto& key : carried_) {
      if (PosixPathRules::IsWithin(key.first, folder)) {
        auto it = live_.find(key);
        if (it != live_.end()) records.push_back(it->second);
      }
    }
  }
  SettleRecords(records);
}

void ModeJournal::SettleRecords(const std::vector<ModeRecord>& records) {
  for (const ModeRecord& r : records) {
    std::string error;
    // A missing or failed file keeps its record, so a later call can try again.
    if (GiveBackOne(r, &error) != GiveBack::kSettled) continue;
    std::lock_guard lock(mutex_);
    carried_.erase({r.path, r.inode});
    live_.erase({r.path, r.inode});
    // Not flushed: if the line is lost, a replay finds a mode other than 0 and settles the record
    // without touching the file.
    if (AppendLocked(GivenBackLine(r.path, r.inode), false, nullptr)) ++lines_;
  }
}

// Removes the flag only: the mode stays 0 and the records stay as they are. GiveBackOne accepts a
// flag that is already gone.
void ModeJournal::ClearCarriedImmutable(const std::string& path) {
  std::vector<ModeRecord> records;
  {
    std::lock_guard lock(mutex_);
    if (carried_.empty()) return;
    for (auto it = live_.lower_bound({path, 0}); it != live_.end() && it->first.first == path;
         ++it) {
      if (carried_.count(it->first) && it->second.immutable) records.push_back(it->second);
    }
  }
  for (const ModeRecord& r : records) {
    if (ScopedFd fd = OpenRecorded(r)) SetImmutable(fd.get(), false);
  }
}

// Expects the mode to be restored already and updates the records only. A key that is not in
// `live_` writes nothing.
void ModeJournal::RecordGivenBack(const std::string& path, uint64_t inode) {
  std::lock_guard lock(mutex_);
  carried_.erase({path, inode});
  if (live_.erase({path, inode}) == 0) return;
  if (live_.empty() && fd_) {
    // Every mode is back: no journal is left for a later start to read.
    OwnChange own(file_);
    // The name goes before the descriptor, so the file is never there unlocked for another start
    // to replay.
    unlink(file_.c_str());
    fd_.reset();
    file_.clear();
    lines_ = 0;
    return;
  }
  if (AppendLocked(GivenBackLine(path, inode), false, nullptr)) ++lines_;
  CompactIfLargeLocked();
}

// Needs `mutex_` held. With 10 live records the limit is 2 * 10 + 1024 = 1044 lines, so the 1045th
// starts a rewrite. After a failure the current journal stays in use.
void ModeJournal::CompactIfLargeLocked() {
  if (!fd_ || lines_ <= 2 * live_.size() + 1024) return;
  // The new file is locked before it takes the journal's name, so no other
  // start ever sees this run's journal unlocked.
  std::string temp = file_ + kCompactSuffix;
  OwnChange own(file_);
  ScopedFd fd(open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  std::string text;
  for (const auto& [key, r] : live_) text += TakenLine(r);
  // The rename comes after the flush and replaces the journal in one step, so a crash leaves
  // either the old lines or the complete new ones.
  if (!LockWhole(fd.get()) || !WriteAll(fd.get(), text) || fdatasync(fd.get()) != 0 ||
      rename(temp.c_str(), file_.c_str()) != 0) {
    unlink(temp.c_str());  // before the close: the lock holds until it is gone
    return;
  }
  SyncFolder(folder_);
  // Until this move `fd_` still refers to the replaced file; later lines must go to the new one.
  fd_ = std::move(fd);
  lines_ = live_.size();
}

// Call it without `mutex_`, which RecordTaken and the block below take. The old journal is removed
// only when each record is settled or written to this run's journal.
void ModeJournal::RecoverJournal(const std::string& file,
                                 const std::function<bool(const std::string&)>& keep_taken,
                                 std::vector<std::string>* errors,
                                 std::vector<ModeRecord>* carried) {
  // Opened for writing as well, since a write lock needs a writable descriptor.
  ScopedFd fd(open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return;
  if (!LockWhole(fd.get())) return;      // its run is still alive
  if (EndsWith(file, kCompactSuffix)) {  // an unfinished compaction: the journal itself is whole
    unlink(file.c_str());
    return;
  }
  auto text = ReadFd(fd.get());
  if (!text) {
    errors->push_back(Errno("cannot read " + file));
    return;
  }
  std::vector<ModeRecord> keep;
  for (const auto& [key, r] : Replay(*text)) {
    // Still quarantined: the file stays stripped until it leaves the list.
    if (keep_taken && keep_taken(r.path)) {
      keep.push_back(r);
      continue;
    }
    std::string error;
    switch (GiveBackOne(r, &error)) {
      case GiveBack::kSettled:
        break;
      case GiveBack::kMissing:
        keep.push_back(r);
        break;
      case GiveBack::kFailed:
        errors->push_back(error);
        keep.push_back(r);
        break;
    }
  }
  // What is not settled moves into this run's journal before the old one goes.
  std::string error;
  // On failure the old journal stays in place, so its records are not lost and a later start can
  // read them again.
  if (!keep.empty() && !RecordTaken(keep, &error)) {
    errors->push_back(error);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    for (const ModeRecord& r : keep) carried_.insert({r.path, r.inode});
  }
  carried->insert(carried->end(), keep.begin(), keep.end());
  unlink(file.c_str());  // still locked by `fd` until it is gone
}

// Collects the names before recovering anything, because recovery creates and removes files in
// this same folder. With an empty `keep_taken`, a give-back is tried for every record.
std::vector<std::string> ModeJournal::RecoverLeftovers(
    const std::function<bool(const std::string&)>& keep_taken) {
  std::vector<std::string> errors;
  std::vector<std::string> files;
  if (ScopedDir dir{opendir(folder_.c_str())}) {
    while (dirent* entry = readdir(dir.get())) {
      std::string name = entry->d_name;
      if (name.rfind(FileNamePrefix(), 0) != 0) continue;
      if (!EndsWith(name, kSuffix) && !EndsWith(name, std::string(kSuffix) + kCompactSuffix))
        continue;
      std::string file = PosixPathRules::Join(folder_, name);
      {
        std::lock_guard lock(mutex_);
        // Leaves out this run's own journal. After Close its lock is gone, and only the remembered
        // name keeps it from being recovered here.
        if (file == file_ || file == file_ + kCompactSuffix) continue;
      }
      files.push_back(file);
    }
  }
  std::vector<ModeRecord> carried;
  for (const std::string& file : files) RecoverJournal(file, keep_taken, &errors, &carried);
  return errors;
}

}  // namespace zuvo::platform

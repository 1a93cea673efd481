#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/change_watch.h"
#include "platform/directory.h"
#include "platform/folder_walker.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

constexpr size_t kBufferBytes = 256 * 1024;

std::string ErrnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The descriptors and the wake-up every source shares: Next polls the
// source and an eventfd that Close writes to.
class PollingWatch : public ChangeWatch {
 public:
  void Close() override {
    closed_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_.get(), &one, sizeof one);
  }

  using ChangeWatch::Next;
  Wait Next(std::vector<ChangeRecord>* out, std::chrono::milliseconds wait) override {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
      int timeout = -1;
      if (wait >= std::chrono::milliseconds(0)) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      ssize_t n = ReadBatch(timeout);
      if (n == kTimedOut) return Wait::kQuiet;
      if (n == 0) return Wait::kClosed;
      if (n < 0) return Wait::kOverflow;
      if (ParseBatch(static_cast<size_t>(n), out)) return Wait::kOverflow;
      if (!out->empty()) return Wait::kChanges;
    }
  }

 protected:
  // Turns the `n` bytes read into the buffer into records; true when the
  // kernel said events were lost.
  virtual bool ParseBatch(size_t n, std::vector<ChangeRecord>* out) = 0;

  PollingWatch(int fd, std::string root) : fd_(fd), root_(std::move(root)) {
    wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    buffer_.resize(kBufferBytes);
  }
  bool ready() const { return fd_.valid() && wake_fd_.valid(); }

  static constexpr ssize_t kTimedOut = -2;

  // Reads a batch of events; 0 when closed, -1 on failure, kTimedOut when
  // none came within `timeout_ms` (-1: no limit).
  ssize_t ReadBatch(int timeout_ms) {
    while (!closed_) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
      int ready = poll(fds, 2, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (closed_ || fds[1].revents) return 0;
      if (ready == 0) return kTimedOut;
      ssize_t n = read(fd_.get(), buffer_.data(), buffer_.size());
      if (n > 0) return n;
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return -1;
    }
    return 0;
  }

  std::string Full(const std::string& name) const {
    return name.empty() ? root_ : root_ + "/" + name;
  }

  // Starts watching the one folder `name` (relative to the root); false
  // when it cannot be watched.
  virtual bool WatchFolder(const std::string& name) = 0;

  // Watches the folder `name` and every folder below it (links and mount
  // points are not entered). With `out`, the files already there are given
  // as added. False when the top folder could not be watched.
  bool AddTree(const std::string& name, std::vector<ChangeRecord>* out) {
    std::vector<std::string> pending = {name};
    bool first = true;
    while (!pending.empty()) {
      std::string folder = std::move(pending.back());
      pending.pop_back();
      if (!WatchFolder(folder)) {
        if (first) return false;
        continue;  // gone already, or out of watches: the rest still counts
      }
      first = false;
      if (on_folder_) on_folder_(Full(folder));
      auto reader = DirReader::Open(Full(folder));
      if (!reader) continue;
      DirEntry entry;
      while (reader->Next(&entry)) {
        if (entry.is_dir && !entry.is_reparse) {
          pending.push_back(folder.empty() ? entry.name : folder + "/" + entry.name);
        }
      }
    }
    if (out) {
      FolderWalker walker(Full(name));
      std::string path;
      while (walker.Next(&path)) {
        if (path.size() > root_.size() + 1) {
          out->push_back({kChangeAdded, path.substr(root_.size() + 1)});
        }
      }
    }
    return true;
  }

  ScopedFd fd_;
  ScopedFd wake_fd_;
  const std::string root_;
  std::function<void(const std::string&)> on_folder_;
  std::vector<char> buffer_;
  std::atomic<bool> closed_ = false;
};

class InotifyWatch : public PollingWatch {
 public:
  static constexpr uint32_t kMask =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_EXCL_UNLINK | IN_ONLYDIR | IN_DONT_FOLLOW;

  static std::unique_ptr<ChangeWatch> Open(const std::string& root,
                                           const ChangeWatchOptions& options, std::string* error) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
      *error = ErrnoText("inotify_init1");
      return nullptr;
    }
    std::unique_ptr<InotifyWatch> watch(new InotifyWatch(fd, root));
    watch->on_folder_ = options.on_folder;
    if (!watch->ready()) {
      *error = ErrnoText("eventfd");
      return nullptr;
    }
    if (!watch->AddTree("", nullptr)) {
      *error = ErrnoText("inotify_add_watch");
      return nullptr;
    }
    return watch;
  }

  std::string source() const override { return "inotify"; }

 private:
  using PollingWatch::PollingWatch;

  bool ParseBatch(size_t n, std::vector<ChangeRecord>* out) override {
    bool overflow = false;
    for (size_t at = 0; at + sizeof(inotify_event) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer_.data() + at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      if (event->mask & IN_IGNORED) {
        dirs_.erase(event->wd);
        continue;
      }
      auto dir = dirs_.find(event->wd);
      if (dir == dirs_.end() || event->len == 0 || event->name[0] == '\0') continue;
      std::string name = dir->second.empty() ? event->name : dir->second + "/" + event->name;
      if (event->mask & IN_ISDIR) {
        // A folder made here: watch it and everything in it, and give the
        // files written before the watch was there. One moved in is
        // watched and given by its name: its files are the reader's to
        // walk, as with every source.
        if (event->mask & IN_CREATE) AddTree(name, out);
        if (event->mask & IN_MOVED_TO) {
          AddTree(name, nullptr);
          out->push_back({kChangeRenamedNew, std::move(name)});
        }
      } else if (event->mask & IN_MOVED_TO) {
        out->push_back({kChangeRenamedNew, std::move(name)});
      } else if (event->mask & IN_CLOSE_WRITE) {
        out->push_back({kChangeModified, std::move(name)});
      }
      // A new file's IN_CREATE is left out: it is empty then, and its
      // close after writing follows.
    }
    return overflow;
  }

  bool WatchFolder(const std::string& folder) override {
    int wd = inotify_add_watch(fd_.get(), Full(folder).c_str(), kMask);
    if (wd < 0) return false;
    dirs_[wd] = folder;  // a moved folder keeps its descriptor: its name is renewed
    return true;
  }

  std::unordered_map<int, std::string> dirs_;  // watch -> folder below the root ("" the root)
};

class FanotifyWatch : public PollingWatch {
 public:
  // Each folder of the tree is marked (never the file system): the kernel
  // reports closes after writing of the files in it, names moved in, and
  // folders made, which are then marked in turn.
  static constexpr uint64_t kMask =
      FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_CREATE | FAN_ONDIR | FAN_EVENT_ON_CHILD;

  static std::unique_ptr<ChangeWatch> Open(const std::string& root,
                                           const ChangeWatchOptions& options, std::string* error) {
    // Notification only: nothing here ever waits for this process's answer.
    int fd = fanotify_init(
        FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_MARKS,
        O_RDONLY | O_LARGEFILE);
    if (fd < 0) {
      *error = ErrnoText("fanotify_init");
      return nullptr;
    }
    // Events name folders by their real paths, links resolved.
    std::string real = root;
    if (char* resolved = realpath(root.c_str(), nullptr)) {
      real = resolved;
      free(resolved);
    }
    std::unique_ptr<FanotifyWatch> watch(new FanotifyWatch(fd, real));
    watch->on_folder_ = options.on_folder;
    watch->mount_fd_.reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!watch->ready() || !watch->mount_fd_) {
      *error = ErrnoText("open");
      return nullptr;
    }
    if (!watch->AddTree("", nullptr)) {
      *error = ErrnoText("fanotify_mark");
      return nullptr;
    }
    return watch;
  }

  std::string source() const override { return "fanotify"; }

 private:
  using PollingWatch::PollingWatch;

  bool WatchFolder(const std::string& folder) override {
    return fanotify_mark(fd_.get(), FAN_MARK_ADD | FAN_MARK_ONLYDIR | FAN_MARK_DONT_FOLLOW, kMask,
                         AT_FDCWD, Full(folder).c_str()) == 0;
  }

  bool ParseBatch(size_t size, std::vector<ChangeRecord>* out) override {
    bool overflow = false;
    // Events with a name are padded to 4 bytes only: each one's metadata is
    // copied out rather than read in place, where it may sit misaligned.
    fanotify_event_metadata event;
    for (size_t at = 0; at + FAN_EVENT_METADATA_LEN <= size; at += event.event_len) {
      std::memcpy(&event, buffer_.data() + at, sizeof event);
      if (event.event_len < FAN_EVENT_METADATA_LEN || event.event_len > size - at) break;
      if (event.mask & FAN_Q_OVERFLOW) {
        overflow = true;
        continue;
      }
      ScopedFd given(event.fd);  // none in this mode; closed all the same
      std::string name;
      if (!EventName(buffer_.data() + at, event, &name)) continue;
      if (event.mask & FAN_ONDIR) {
        // As with inotify: a folder made is marked and its files given; one
        // moved in is marked and given by its name, for the reader to walk.
        if (event.mask & FAN_MOVED_TO) {
          AddTree(name, nullptr);
          out->push_back({kChangeRenamedNew, std::move(name)});
        } else if (event.mask & FAN_CREATE) {
          AddTree(name, out);
        }
      } else if (event.mask & FAN_MOVED_TO) {
        out->push_back({kChangeRenamedNew, std::move(name)});
      } else if (event.mask & FAN_CLOSE_WRITE) {
        out->push_back({kChangeModified, std::move(name)});
      }
      // A new file's own creation is left out: it is empty then, and its
      // close after writing follows (a link made to a file is judged when
      // its content is opened).
    }
    return overflow;
  }

  // The path below the root of the event at `base`; false for anything
  // elsewhere on the file system.
  bool EventName(const char* base, const fanotify_event_metadata& event, std::string* name) const {
    const char* at = base + event.metadata_len;
    const char* end = base + event.event_len;
    while (at + sizeof(fanotify_event_info_header) <= end) {
      const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(at);
      if (info->hdr.len < sizeof(fanotify_event_info_header) || at + info->hdr.len > end) break;
      if (info->hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
        auto* handle = reinterpret_cast<file_handle*>(const_cast<unsigned char*>(info->handle));
        const char* child = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
        if (child >= at + info->hdr.len || *child == '\0' || std::strcmp(child, ".") == 0) {
          return false;
        }
        std::string dir;
        if (!FolderOf(handle, &dir)) return false;
        std::string path = dir + "/" + child;
        if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
            path[root_.size()] != '/') {
          return false;
        }
        *name = path.substr(root_.size() + 1);
        return true;
      }
      at += info->hdr.len;
    }
    return false;
  }

  bool FolderOf(file_handle* handle, std::string* dir) const {
    ScopedFd fd(open_by_handle_at(mount_fd_.get(), handle, O_PATH | O_CLOEXEC));
    if (!fd) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    std::string target(PATH_MAX, '\0');
    ssize_t n = readlink(link, target.data(), target.size());
    fd.reset();
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
    target.resize(n);
    *dir = std::move(target);
    return true;
  }

  ScopedFd mount_fd_;
};

}  // namespace

std::unique_ptr<ChangeWatch> ChangeWatch::Open(const std::string& folder,
                                               const ChangeWatchOptions& options,
                                               std::string* error) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string why;
  if (options.allow_fanotify) {
    if (auto watch = FanotifyWatch::Open(root, options, &why)) return watch;
  }
  auto watch = InotifyWatch::Open(root, options, &why);
  if (!watch && error) *error = why;
  return watch;
}

}  // namespace zuvo::platform

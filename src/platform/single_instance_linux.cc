#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/caught.h"
#include "platform/environment.h"
#include "platform/scoped_fd_linux.h"
#include "platform/single_instance.h"

namespace zuvo::platform {
namespace {

// Wire format: command (8 bytes, little-endian host order), payload length
// (4 bytes), payload. The answer is one byte.
struct Header {
  // Packed, the header is 8 + 4 = 12 bytes; alignment would otherwise pad it to 16. Both ends read
  // and write the struct as it lies in memory, so a change here breaks an exchange with an
  // instance built before it.
  uint64_t command;
  uint32_t length;
} __attribute__((packed));

// Replaces other characters, slashes included, so the result is a single file name: "My App" gives
// "My_App". Different names can meet in one result, as "My_App" does here.
std::string SafeName(const std::string& name) {
  std::string out;
  for (char c : name)
    out += (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
  return out;
}

std::string SocketPath(const std::string& folder, const std::string& title) {
  return folder + "/" + SafeName(title) + ".sock";
}

// The folder must be ours alone: a real folder (not a link), owned by this
// user, with no access for anyone else. Otherwise another local user could
// plant the lock, read the commands sent or send their own.
bool CheckPrivate(const std::string& folder, std::string* error) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    *error = "cannot use the instance folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *error = "the instance folder " + folder + " is not a folder of its own (a link or a file)";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "the instance folder " + folder + " belongs to another user (uid " +
             std::to_string(st.st_uid) + ")";
    return false;
  }
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = "the instance folder " + folder + " is open to other users (mode " + mode + ")";
    return false;
  }
  return true;
}

// The user's own runtime folder, made private when new; nothing (with the
// reason) when it is not private.
std::optional<std::string> PrivateFolder(std::string* error) {
  std::string folder = InstanceRuntimeFolder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make the instance folder " + folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!CheckPrivate(folder, error)) return std::nullopt;
  return folder;
}

// A peer of the socket that runs as this user.
bool SameUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// A stream socket may deliver a message in parts, so this loops until the full size is in. End of
// stream, an error and an expired receive timeout all give false.
bool ReadAll(int fd, void* buffer, size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
    // process.
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ScopedFd ConnectTo(const std::string& title) {
  std::string ignored;
  std::optional<std::string> folder = PrivateFolder(&ignored);
  if (!folder) return ScopedFd();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = SocketPath(*folder, title);
  if (path.size() >= sizeof addr.sun_path) return ScopedFd();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  // Only an instance of this same user hears our commands.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !SameUser(fd.get())) {
    return ScopedFd();
  }
  return fd;
}

// Holds the lock for as long as the descriptor is open.
class LockFileMutex final : public InstanceMutex {
 public:
  explicit LockFileMutex(ScopedFd fd) : fd_(std::move(fd)) {}

 private:
  ScopedFd fd_;
};

class SocketReceiver final : public InstanceReceiver {
 public:
  SocketReceiver(ScopedFd listen_fd, InstanceCommandHandler handler)
      : listen_fd_(std::move(listen_fd)),
        handler_(std::move(handler)),
        thread_([this] { Serve(); }) {}
  // Shutting the socket down wakes the blocked accept, which ends the loop;
  // the socket closes after the join, with the members.
  ~SocketReceiver() override {
    shutdown(listen_fd_.get(), SHUT_RDWR);
    thread_.join();
  }

 private:
  void Serve() {
    for (;;) {
      ScopedFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Commands come from this user's own later instances only.
      if (!SameUser(fd.get())) continue;
      timeval tv{3, 0};
      setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      Header header{};
      std::string payload;
      bool ok = ReadAll(fd.get(), &header, sizeof header) && header.length <= (1u << 20);
      if (ok) {
        payload.resize(header.length);
        ok = header.length == 0 || ReadAll(fd.get(), payload.data(), header.length);
      }
      // The answer goes out, and the connection closes, before the command
      // runs: "quit" never returns.
      char answer = 1;
      WriteAll(fd.get(), &answer, 1);
      fd.reset();
      if (ok) {
        try {
          handler_(header.command, payload);
        } catch (...) {
          ReportCaught("single_instance_command");
        }
      }
    }
  }

  ScopedFd listen_fd_;
  InstanceCommandHandler handler_;
  std::thread thread_;  // last: it runs Serve over the members above
};

// The main thread runs GLib's loop, so that the GTK main window (and
// anything else of GLib's) is served on it.
struct MainLoop {
  // Guards the two fields below, which the main thread and a quitting thread share.
  std::mutex mutex;
  GMainLoop* loop = nullptr;
  // Not set back to false, so RunMainLoop returns at once from then on.
  bool quit = false;
};

MainLoop& TheMainLoop() {
  // Never freed, so a thread that is still running during process exit finds it intact.
  static MainLoop* loop = new MainLoop();
  return *loop;
}

}  // namespace

std::string InstanceRuntimeFolder() {
  std::string base = GetEnv("XDG_RUNTIME_DIR").value_or("");
  if (!base.empty()) return base + "/zuvo";
  std::string temp = GetEnv("TMPDIR").value_or("");
  if (temp.empty()) temp = "/tmp";
  return temp + "/zuvo-" + std::to_string(::geteuid());
}

std::unique_ptr<InstanceMutex> InstanceMutex::Create(const std::string& name, bool* already_exists,
                                                     std::string* error) {
  *already_exists = false;
  std::string why;
  std::optional<std::string> folder = PrivateFolder(&why);
  if (!folder) {
    if (error) *error = why;
    return nullptr;
  }
  ScopedFd dir(open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (error) *error = "cannot open the instance folder " + *folder + ": " + std::strerror(errno);
    return nullptr;
  }
  std::string lock = SafeName(name) + ".lock";
  ScopedFd fd(openat(dir.get(), lock.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  int code = errno;
  dir.reset();
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (error) {
      *error = "cannot use the instance lock " + *folder + "/" + lock + ": " +
               (!fd ? std::strerror(code) : "not a file of this user's");
    }
    return nullptr;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    *already_exists = errno == EWOULDBLOCK;
    return nullptr;
  }
  return std::make_unique<LockFileMutex>(std::move(fd));
}

std::unique_ptr<InstanceReceiver> InstanceReceiver::Start(const std::string& title,
                                                          InstanceCommandHandler handler) {
  std::string ignored;
  std::optional<std::string> folder = PrivateFolder(&ignored);
  if (!folder) return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = SocketPath(*folder, title);
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // We hold the instance lock, so a socket file left here belongs to a
  // process that has ended. The folder is private: nobody swaps the name.
  unlink(path.c_str());
  ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return nullptr;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 8) != 0) {
    return nullptr;
  }
  return std::make_unique<SocketReceiver>(std::move(fd), std::move(handler));
}

bool FindInstance(const std::string& title) {
  return ConnectTo(title).valid();
}

bool SendInstanceCommand(const std::string& title, uint64_t command, const std::string& payload,
                         int timeout_ms) {
  ScopedFd fd = ConnectTo(title);
  if (!fd) return false;
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Header header{command, static_cast<uint32_t>(payload.size())};
  char answer = 0;
  bool ok = WriteAll(fd.get(), &header, sizeof header) &&
            WriteAll(fd.get(), payload.data(), payload.size()) && ReadAll(fd.get(), &answer, 1);
  return ok && answer == 1;
}

void BringInstanceToFront(const std::string&) {}

void RunMainLoop() {
  MainLoop& loop = TheMainLoop();
  {
    // The lock covers only the check and the creation. Held during the run, it would block
    // QuitMainLoop for good.
    std::lock_guard lock(loop.mutex);
    if (loop.quit) return;
    loop.loop = g_main_loop_new(nullptr, FALSE);
  }
  g_main_loop_run(loop.loop);
}

// Before the loop exists the flag alone is enough, as RunMainLoop checks it under the same lock.
// Later calls do nothing, so the quit is queued once at most.
void QuitMainLoop() {
  MainLoop& loop = TheMainLoop();
  std::lock_guard lock(loop.mutex);
  if (loop.quit) return;
  loop.quit = true;
  if (!loop.loop) return;
  // Queued on the loop's own context rather than quitting it directly: a
  // quit that came before g_main_loop_run began would be forgotten.
  g_idle_add(
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop.loop);
}

}  // namespace zuvo::platform

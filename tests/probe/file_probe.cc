// A second program for the lock tests: tries one operation on a file and
// reports whether the system allowed it.
//
//   zuvo_file_probe [--unprivileged] read|write|write-shared|delete PATH
//   zuvo_file_probe [--unprivileged] rename PATH NEW_PATH
//   zuvo_file_probe crash-lock STATE_FOLDER PATH   lock, then end without releasing
//   zuvo_file_probe hold-lock STATE_FOLDER PATH    lock, print "ready", wait to be killed
//   zuvo_file_probe crash-after-move STATE_FOLDER PATH FOLDER NEW_FOLDER
//                                  lock, rename FOLDER, let the lock follow, end as a crash
//
// Exit code 0: allowed; 1: refused (the reason on standard output); 2: usage.
// --unprivileged drops root to the user "nobody" first (Linux).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/file_lock.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/utf16_win.h"
#else
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

int Report(bool ok, const std::string& why) {
  std::printf("%s\n", ok ? "ok" : ("refused: " + why).c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}

#if defined(_WIN32)
int Open(const std::string& path, DWORD access, DWORD share, bool write, bool read) {
  HANDLE h = CreateFileW(zuvo::platform::Widen(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Report(false, "open: " + zuvo::platform::LastErrorText());
  char byte = 'x';
  DWORD n = 0;
  bool ok = true;
  std::string why;
  if (write && !WriteFile(h, &byte, 1, &n, nullptr)) {
    ok = false;
    why = "write: " + zuvo::platform::LastErrorText();
  }
  if (read && !ReadFile(h, &byte, 1, &n, nullptr)) {
    ok = false;
    why = "read: " + zuvo::platform::LastErrorText();
  }
  CloseHandle(h);
  return Report(ok, why);
}

int Run(const std::string& op, const std::string& path, const std::string& extra) {
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (op == "read") return Open(path, GENERIC_READ, all, false, true);
  // Writers that do not share writing, as most programs open files.
  if (op == "write") return Open(path, GENERIC_WRITE, FILE_SHARE_READ, true, false);
  if (op == "write-shared") return Open(path, GENERIC_WRITE, all, true, false);
  if (op == "delete") {
    bool ok = DeleteFileW(zuvo::platform::Widen(path).c_str());
    return Report(ok, ok ? "" : zuvo::platform::LastErrorText());
  }
  if (op == "rename") {
    bool ok = MoveFileW(zuvo::platform::Widen(path).c_str(), zuvo::platform::Widen(extra).c_str());
    return Report(ok, ok ? "" : zuvo::platform::LastErrorText());
  }
  return 2;
}
#else
int Errno(const std::string& what) {
  return Report(false, what + ": " + std::strerror(errno));
}

int Run(const std::string& op, const std::string& path, const std::string& extra) {
  if (op == "read") {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Errno("open");
    char byte;
    bool ok = read(fd, &byte, 1) >= 0;
    close(fd);
    return ok ? Report(true, "") : Errno("read");
  }
  if (op == "write" || op == "write-shared") {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Errno("open");
    bool ok = pwrite(fd, "x", 1, 0) == 1;
    close(fd);
    return ok ? Report(true, "") : Errno("write");
  }
  if (op == "delete") return unlink(path.c_str()) == 0 ? Report(true, "") : Errno("unlink");
  if (op == "rename")
    return rename(path.c_str(), extra.c_str()) == 0 ? Report(true, "") : Errno("rename");
  return 2;
}

bool DropPrivileges() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--unprivileged") {
#if !defined(_WIN32)
    if (!DropPrivileges()) return Report(false, "cannot drop privileges");
#endif
    ++i;
  }
  if (argc - i < 2) return 2;
  std::string op = argv[i];
  std::string path = argv[i + 1];
  std::string extra = argc - i >= 3 ? argv[i + 2] : "";
  if (op == "crash-lock" || op == "hold-lock" || op == "crash-after-move") {
    auto locker = zuvo::platform::FileLocker::Create(path);
    std::string error;
    auto lock = locker->TryLock(extra, &error);
    if (!lock) return Report(false, error);
    auto failures = locker->Commit({lock.get()});
    if (!failures.empty()) return Report(false, failures.front().error);
    if (op == "crash-after-move") {
      if (argc - i < 5) return 2;
      if (std::rename(argv[i + 3], argv[i + 4]) != 0) return Report(false, "rename failed");
      if (lock->Follow().empty()) return Report(false, "the moved file was not found");
    }
    if (op == "crash-lock" || op == "crash-after-move") {
      Report(true, "");
      std::_Exit(0);  // as a crash: nothing is released
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  }
  return Run(op, path, extra);
}

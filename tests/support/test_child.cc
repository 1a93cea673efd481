// The helper program that tests start as a real child process. See
// child_process.h for its modes. It ends on its own after 60 seconds so a
// crashed test leaves nothing behind for long.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
#else
using Socket = int;
#endif

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// False when `address` is not a dotted IPv4 address or the connection fails.
bool ConnectTo(const char* address, const char* port, std::vector<Socket>& sockets) {
  sockaddr_in addr = Loopback(static_cast<unsigned short>(std::atoi(port)));
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) return false;
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  sockets.push_back(s);
  return true;
}

void Idle(int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
#if !defined(_WIN32)
    if (getppid() == 1) return;  // the test is gone
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
  std::string mode = argc > 1 ? argv[1] : "sleep";
  std::vector<Socket> sockets;
  if (mode == "connect" && argc > 2) {
    Socket s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(static_cast<unsigned short>(std::atoi(argv[2])));
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
    sockets.push_back(s);
  } else if (mode == "connect-to" && argc > 3) {
    if (!ConnectTo(argv[2], argv[3], sockets)) return 2;
  } else if (mode == "listen" && argc > 3) {
    std::string ports;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      Socket s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = Loopback(0);
      if (argc > 4 && inet_pton(AF_INET, argv[4], &addr.sin_addr) != 1) return 2;
      if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) {
        return 2;
      }
      socklen_t size = sizeof addr;
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
      ports += std::to_string(ntohs(addr.sin_port)) + "\n";
      sockets.push_back(s);
    }
    // Written whole under a temporary name so a reader never sees half.
    std::string temp = std::string(argv[3]) + ".tmp";
    { std::ofstream(temp, std::ios::binary) << ports; }
    std::rename(temp.c_str(), argv[3]);
  } else if (mode == "append" && argc > 2) {
    // One open for writing, then idle; a refused open is no failure.
    std::ofstream(argv[2], std::ios::binary | std::ios::app) << 'x';
  } else if (mode == "peek" && argc > 2) {
    std::ifstream(argv[2], std::ios::binary).get();
  } else if (mode == "memory" && argc > 3) {
    // Touches N MiB so they are resident, then says so in FILE.
    static std::vector<char> block;
    block.assign(static_cast<size_t>(std::atoi(argv[2])) << 20, 0);
    for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i / 4096 + 1);
    { std::ofstream(argv[3], std::ios::binary) << "ready"; }
#if defined(_WIN32)
  } else if (mode == "mutex" && argc > 2) {
    // Holds a named mutex, as a running instance of the program holds its
    // own, without a window that could be asked to quit.
    if (!CreateMutexA(nullptr, TRUE, argv[2])) return 2;
#else
  } else if (mode == "map" && argc > 4) {
    // Maps the N MiB file DATA and reads every page, so its pages are
    // resident in this process; then says so in FILE.
    size_t size = static_cast<size_t>(std::atoi(argv[2])) << 20;
    int fd = open(argv[3], O_RDONLY | O_CLOEXEC);
    void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return 2;
    volatile const char* bytes = static_cast<const char*>(map);
    unsigned sum = 0;
    for (size_t i = 0; i < size; i += 4096) sum += static_cast<unsigned char>(bytes[i]);
    (void)sum;
    { std::ofstream(argv[4], std::ios::binary) << "ready"; }
  } else if (mode == "open-loop" && argc > 3) {
    // Opens FILE for reading COUNT times; 3 when an open failed.
    for (int i = std::atoi(argv[3]); i > 0; --i) {
      int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
      if (fd < 0) return 3;
      close(fd);
    }
    return 0;
  } else if (mode == "crowd" && argc > 4) {
    // THREADS threads open FILE over and over for SECONDS.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    std::vector<std::thread> threads;
    for (int i = std::atoi(argv[3]); i > 0; --i) {
      threads.emplace_back([&] {
        while (std::chrono::steady_clock::now() < end) {
          int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
          if (fd >= 0) close(fd);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    return 0;
  } else if (mode == "flip-open" && argc > 4) {
    // Opens FILE COUNT times with openat2 asking for reading, while a second
    // thread keeps flipping the request in memory to writing with truncation;
    // writes "<opened> <refused>" to RESULT, then idles.
    open_how how{};
    std::atomic<bool> done{false};
    std::thread flipper([&] {
      while (!done) {
        __atomic_store_n(&how.flags, static_cast<uint64_t>(O_WRONLY | O_TRUNC), __ATOMIC_RELAXED);
        __atomic_store_n(&how.flags, static_cast<uint64_t>(O_RDONLY), __ATOMIC_RELAXED);
      }
    });
    int opened = 0, refused = 0;
    for (int i = std::atoi(argv[3]); i > 0; --i) {
      __atomic_store_n(&how.flags, static_cast<uint64_t>(O_RDONLY), __ATOMIC_RELAXED);
      int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, argv[2], &how, sizeof how));
      if (fd >= 0) {
        ++opened;
        close(fd);
      } else {
        ++refused;
      }
    }
    done = true;
    flipper.join();
    std::string temp = std::string(argv[4]) + ".tmp";
    { std::ofstream(temp) << opened << ' ' << refused; }
    std::rename(temp.c_str(), argv[4]);
  } else if (mode == "handle-write" && argc > 2) {
    // Opens FILE for writing through its file handle (as root); 3 when
    // refused.
    struct {
      file_handle handle;
      unsigned char bytes[MAX_HANDLE_SZ];
    } h{};
    h.handle.handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (name_to_handle_at(AT_FDCWD, argv[2], &h.handle, &mount_id, 0) != 0) return 2;
    std::string folder(argv[2]);
    folder.erase(folder.rfind('/') + 1);  // any descriptor on the same mount will do
    int mount = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = open_by_handle_at(mount, &h.handle, O_WRONLY | O_APPEND);
    if (fd < 0) return 3;
    (void)!write(fd, "x", 1);
    close(fd);
    return 0;
#endif
  } else if (mode == "io" && argc > 2) {
    std::string block(256 * 1024, 'z');
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      { std::ofstream(argv[2], std::ios::binary).write(block.data(), block.size()); }
      std::string back(block.size(), '\0');
      { std::ifstream(argv[2], std::ios::binary).read(back.data(), back.size()); }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  Idle(60);
  return 0;
}

// The helper program that tests start as a real child process. See
// child_process.h for its modes. It ends on its own after 60 seconds so a
// crashed test leaves nothing behind for long.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#endif

#include <cerrno>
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

// False when `address` (or `source`, when given) is not a dotted IPv4
// address or the connection fails.
bool ConnectTo(const char* address, const char* port, std::vector<Socket>& sockets,
               const char* source = nullptr) {
  sockaddr_in addr = Loopback(static_cast<unsigned short>(std::atoi(port)));
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) return false;
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  if (source) {
    sockaddr_in from = Loopback(0);
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      return false;
    }
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  sockets.push_back(s);
  return true;
}

#if !defined(_WIN32)
// Fills `addr` with the IPv4 or IPv6 `address` and `port`; its size, or 0.
socklen_t SocketAddress(const char* address, int port, sockaddr_storage* addr) {
  *addr = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(addr);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<unsigned short>(port));
    return sizeof *v4;
  }
  if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<unsigned short>(port));
    return sizeof *v6;
  }
  return 0;
}

// One TCP connect (closed at once) or one UDP datagram to ADDRESS:PORT,
// from SOURCE when given; writes "ok" or the errno name to FILE. An IPv4
// destination with an IPv6 source uses an IPv6 socket (mapped address).
int Probe(const std::string& proto, const char* address, int port, const char* file,
          const char* source) {
  sockaddr_storage to, from;
  socklen_t to_size = SocketAddress(address, port, &to);
  if (!to_size) return 2;
  bool udp = proto == "udp";
  int s = socket(to.ss_family, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (source) {
    socklen_t from_size = SocketAddress(source, 0, &from);
    if (!from_size || bind(s, reinterpret_cast<sockaddr*>(&from), from_size) != 0) return 2;
  }
  int rc = udp ? static_cast<int>(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), to_size))
               : connect(s, reinterpret_cast<sockaddr*>(&to), to_size);
  int error = rc < 0 ? errno : 0;
  close(s);
  std::string result = error == 0 ? "ok" : error == EPERM ? "EPERM" : std::strerror(error);
  std::string temp = std::string(file) + ".tmp";
  { std::ofstream(temp, std::ios::binary) << result; }
  std::rename(temp.c_str(), file);
  return 0;
}
#endif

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
  } else if (mode == "connect-from" && argc > 4) {
    if (!ConnectTo(argv[3], argv[4], sockets, argv[2])) return 2;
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
#if !defined(_WIN32)
  } else if (mode == "probe" && argc > 5) {
    if (Probe(argv[2], argv[3], std::atoi(argv[4]), argv[5], argc > 6 ? argv[6] : nullptr) != 0) {
      return 2;
    }
#endif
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
    // THREADS threads open FILE over and over for SECONDS, on idle processor
    // time only (the threads inherit the policy): beside them a test times
    // what the filter makes others wait, not a small machine's scheduler.
    sched_param idle{};
    if (sched_setscheduler(0, SCHED_IDLE, &idle) != 0) return 4;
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

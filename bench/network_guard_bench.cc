// Network protection before the first packet, in its two modes:
//  1. connections that live about 1 ms (connect, then close at once) to a
//     listed loopback address, N tries: how many reached the listener and
//     how many owners were ended, with the kernel guard and with polling;
//  2. the cost of 10,000 loopback connects to an unlisted address, guard
//     off against on (1,000 other addresses listed).
//
//   zuvo_network_guard_bench [tries] [connects]
//
// As root only: the guard attaches to a cgroup the bench makes in a cgroup2
// hierarchy it mounts in a temporary folder, and only the bench's children
// join it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/worker_pool.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "protect/network_protection.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_cgroup.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kListed[] = "127.0.0.77";
constexpr char kUnlisted[] = "127.0.0.88";

int ListenOn(const char* address, uint16_t* port, bool nonblocking) {
  int s = ::socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4096) != 0) {
    return -1;
  }
  socklen_t size = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
  *port = ntohs(addr.sin_port);
  return s;
}

// In a forked child that joins the cgroup: `count` connects to
// address:port, each closed at once with a reset (no TIME_WAIT left); the
// seconds they took, or a negative value on failure.
double TimedConnects(const std::string& procs, const char* address, uint16_t port, int count) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(procs.c_str(), O_WRONLY);
    const char self[] = "0";  // "0" moves the writer itself
    if (fd < 0 || ::write(fd, self, 1) != 1) ::_exit(2);
    ::close(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    linger reset{1, 0};
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
      ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(s);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ssize_t ignored = ::write(pipe_fds[1], &seconds, sizeof seconds);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  double seconds = -1;
  if (::read(pipe_fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvo;
  const int tries = argc > 1 ? std::atoi(argv[1]) : 100;
  const int connects = argc > 2 ? std::atoi(argv[2]) : 10000;
  std::string why;
  auto cgroup = testing::TestCgroup::Create(&why);
  if (!cgroup) {
    std::fprintf(stderr, "no cgroup of our own: %s\n", why.c_str());
    return 1;
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("zuvo-guard-bench-" + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(dir);
  EventLog log((dir / "Report.json").string());
  ConfigStore config(log, (dir / "Config.json").string());
  config.Put("network_switch", true);
  WorkerPool pool(8);
  std::vector<std::string> listed = {kListed};
  for (int i = 0; i < 1000; ++i)
    listed.push_back("10.77." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  auto deps = [&](bool kernel) {
    return protect::NetworkProtection::Deps{
        .config = config,
        .log = log,
        .pool = pool,
        .in_network_list = [](const std::string& address) { return address == kListed; },
        .is_in_whitelist = [](const std::string&) { return false; },
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .network_addresses = [&] { return listed; },
        .kernel_cgroup = kernel ? std::optional<std::string>(cgroup->path()) : std::nullopt,
    };
  };

  // 1. Connections of about a millisecond.
  uint16_t port = 0;
  int listener = ListenOn(kListed, &port, /*nonblocking=*/true);
  if (listener < 0) {
    std::perror("listen on 127.0.0.77");
    return 1;
  }
  for (bool kernel : {true, false}) {
    protect::NetworkProtection protection(deps(kernel));
    protection.Start();
    size_t entries_before = log.size();
    int reached = 0, ended = 0, refused = 0;
    for (int i = 0; i < tries; ++i) {
      std::string file =
          (dir / ("probe-" + std::to_string(kernel) + "-" + std::to_string(i))).string();
      auto child = cgroup->Start(testing::TestChildProgram(),
                                 {"probe", "tcp", kListed, std::to_string(port), file});
      if (!child) return 1;
      // The probe idles once it has closed: ended means the protection did it.
      testing::WaitUntil(
          [&] { return child->Exited() || platform::ReadFileText(file).has_value(); },
          std::chrono::seconds(5));
      bool gone = child->WaitExit(std::chrono::milliseconds(kernel ? 500 : 600));
      ended += gone;
      if (auto result = platform::ReadFileText(file); result && *result == "EPERM") ++refused;
      for (int conn; (conn = ::accept(listener, nullptr, nullptr)) >= 0;) {
        ++reached;
        ::close(conn);
      }
    }
    protection.Stop();
    std::printf(
        "%-8s 1 ms connections to a listed address, %d tries: %d reached the listener, "
        "%d saw EPERM (others ended first), %d owners ended, %zu block entries\n",
        kernel ? "kernel:" : "polling:", tries, reached, refused, ended,
        log.size() - entries_before);
  }
  ::close(listener);

  // 2. Cost of connects to an unlisted address.
  uint16_t open_port = 0;
  int open_listener = ListenOn(kUnlisted, &open_port, /*nonblocking=*/false);
  std::atomic<bool> done{false};
  std::thread acceptor([&] {
    while (!done) {
      int conn = ::accept(open_listener, nullptr, nullptr);
      if (conn >= 0) ::close(conn);
    }
  });
  std::string procs = cgroup->path() + "/cgroup.procs";
  double off = TimedConnects(procs, kUnlisted, open_port, connects);
  double on = 0;
  {
    protect::NetworkProtection protection(deps(true));
    protection.Start();
    on = TimedConnects(procs, kUnlisted, open_port, connects);
    protection.Stop();
  }
  done = true;
  ::shutdown(open_listener, SHUT_RDWR);
  acceptor.join();
  ::close(open_listener);
  std::printf(
      "%d loopback connects to an unlisted address: off %.3f s (%.1f us each), "
      "kernel guard on %.3f s (%.1f us each), %.2fx\n",
      connects, off, off * 1e6 / connects, on, on * 1e6 / connects, off > 0 ? on / off : 0);
  pool.Stop();
  std::filesystem::remove_all(dir);
  return off < 0 || on < 0 ? 1 : 0;
}

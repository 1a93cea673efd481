// How long a process holding a connection to a listed address lives on:
// from its connect() to a listed loopback address until it is ended, for a
// row of children one after another, at each poll interval given.
//
//   zuvo_network_protection_bench [children] [interval ms]...
//
// The bench itself is the listener: accept() returns as the child's
// connect() completes, and the accepted socket reads end-of-stream the
// moment the child's socket is torn down with it. Only the bench's own
// children are in scope.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/worker_pool.h"
#include "platform/process.h"
#include "protect/network_protection.h"
#include "tests/support/spawned_process.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kListed[] = "127.0.0.77";

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

int ListenOn(const char* address, uint16_t* port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    return -1;
  }
  socklen_t size = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size);
  *port = ntohs(addr.sin_port);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zuvo;
  const int children = argc > 1 ? std::atoi(argv[1]) : 100;
  std::vector<int> intervals;
  for (int i = 2; i < argc; ++i) intervals.push_back(std::atoi(argv[i]));
  if (intervals.empty()) intervals = {500, 50};

  uint16_t port = 0;
  int listener = ListenOn(kListed, &port);
  if (listener < 0) {
    std::perror("listen on 127.0.0.77");
    return 1;
  }
  auto dir = std::filesystem::temp_directory_path() /
             ("zuvo-net-bench-" + std::to_string(platform::CurrentProcessId()));
  std::filesystem::create_directories(dir);
  EventLog log((dir / "Report.json").string());
  ConfigStore config(log, (dir / "Config.json").string());
  config.Put("network_switch", true);
  WorkerPool pool(8);

  std::printf("children per run: %d\n", children);
  for (int interval : intervals) {
    protect::NetworkProtection protection(protect::NetworkProtection::Deps{
        .config = config,
        .log = log,
        .pool = pool,
        .in_network_list = [](const std::string& address) { return address == kListed; },
        .is_in_whitelist = [](const std::string&) { return false; },
        .scope = DescendantsOf(platform::CurrentProcessId()),
        .interval = std::chrono::milliseconds(interval),
    });
    protection.Start();
    std::vector<double> lives;
    int missed = 0;
    // Children started right after a kill would all connect just after a
    // poll; a random pause spreads the connects over the interval.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, interval);
    for (int i = 0; i < children; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
      auto child = testing::SpawnedProcess::Start(testing::TestChildProgram(),
                                                  {"connect-to", kListed, std::to_string(port)});
      if (!child) return 1;
      int conn = ::accept(listener, nullptr, nullptr);
      auto connected = Clock::now();
      char byte;
      // The child never writes: the read ends when its socket goes with it
      // (or after its own 60 s limit, counted as a miss).
      ::recv(conn, &byte, 1, 0);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - connected).count();
      ::close(conn);
      if (ms > 30000) {
        ++missed;
      } else {
        lives.push_back(ms);
      }
      child->WaitExit(std::chrono::seconds(5));
    }
    protection.Stop();
    std::printf(
        "interval %4d ms: connect -> ended p50 %.1f ms, p95 %.1f ms, max %.1f ms, missed %d\n",
        interval, Percentile(lives, 0.5), Percentile(lives, 0.95),
        lives.empty() ? 0 : *std::max_element(lives.begin(), lives.end()), missed);
  }
  pool.Stop();
  ::close(listener);
  std::printf("block entries: %zu\n", log.size());
  std::filesystem::remove_all(dir);
  return 0;
}

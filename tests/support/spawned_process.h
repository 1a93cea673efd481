// Real child processes for the platform tests: the small helper program zuvo_test_child
// (built beside every test executable) or any other program.
#ifndef ZUVO_TESTS_SUPPORT_SPAWNED_PROCESS_H_
#define ZUVO_TESTS_SUPPORT_SPAWNED_PROCESS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zuvo::testing {

// The path of zuvo_test_child, which sits beside the running test program.
// Its modes: "sleep" (idles up to 60 s), "connect PORT" (holds a TCP
// connection to 127.0.0.1:PORT), "connect-to ADDRESS PORT" (the same to any
// IPv4 address), "listen N FILE [ADDRESS]" (holds N listening sockets on
// 127.0.0.1, or ADDRESS, and writes their ports to FILE, one a line) and
// "io FILE" (writes and reads FILE over and over), "append FILE" (opens FILE
// once to append a byte, then idles) and "peek FILE" (opens FILE once to
// read, then idles), "memory N FILE" (touches N MiB, writes FILE, then
// idles) and, on Linux, "map N DATA FILE" (maps the N MiB file DATA and
// reads it whole, writes FILE, then idles), "open-loop FILE COUNT" (opens
// FILE to read COUNT times; exit code 3 when one fails), "crowd FILE THREADS
// SECONDS" (that many threads open FILE over and over), "flip-open FILE
// COUNT RESULT" (openat2 for reading while another thread flips the request
// to writing in memory; writes "<opened> <refused>" to RESULT, then idles),
// "handle-write FILE" (opens FILE for writing by its file handle; exit code
// 3 when refused) and, on Windows, "mutex NAME" (holds the named mutex, then
// idles). It ends on its own after 60 s.
std::string TestChildProgram();

class SpawnedProcess {
 public:
  // Starts `program` with `args`; nothing when it cannot be started.
  static std::unique_ptr<SpawnedProcess> Start(const std::string& program,
                                               const std::vector<std::string>& args);
  // Ends the child if it still runs and reaps it.
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  uint32_t pid() const { return pid_; }
  // True once the child has ended (and, on Linux, been reaped).
  bool Exited();
  bool WaitExit(std::chrono::milliseconds timeout);

 private:
  SpawnedProcess(uint32_t pid, void* handle) : pid_(pid), handle_(handle) {}
  uint32_t pid_;
  void* handle_;  // the process handle on Windows
  bool exited_ = false;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename F>
bool WaitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_SPAWNED_PROCESS_H_

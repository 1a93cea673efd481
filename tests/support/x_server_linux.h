// An X server of the test's own (Xvfb on a display it picks itself), ended
// with the object.
#ifndef ZUVO_TESTS_SUPPORT_X_SERVER_LINUX_H_
#define ZUVO_TESTS_SUPPORT_X_SERVER_LINUX_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/filesystem.h"
#include "tests/support/spawned_process.h"

namespace zuvo::testing {

class XServer {
 public:
  // `folder` holds the file Xvfb tells its display number in.
  explicit XServer(const std::string& folder, const std::string& screen = "800x600x24") {
    std::string number_file = folder + "/xvfb-display";
    server_ = SpawnedProcess::Start(
        "/bin/sh", {"-c", "exec /usr/bin/Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 " +
                              screen + " >'" + number_file + "' 2>/dev/null"});
    if (!server_) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> number = platform::ReadFileText(number_file);
      if (number && number->find('\n') != std::string::npos) {
        display_ = ":" + number->substr(0, number->find('\n'));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when the server did not start or did not tell its display.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<SpawnedProcess> server_;
  std::string display_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_X_SERVER_LINUX_H_

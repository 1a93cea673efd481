// Pop-up interception: closes the windows that match the user's pop-up
// rules (`block_list`, records {exe, class, title}) and ends the programs
// that show them. It has no switch: every half second it looks at the
// visible top-level windows whenever rules exist. The user makes a rule by
// pointing at a window (capture_popup_window); the page stores it.
//
// Threading: popup_intercept_thread runs on the engine start-up's thread
// and ends when its stop signal is raised. capture_popup_window blocks the
// calling thread for at most the capture time; one capture runs at a time.
#ifndef ZUVO_PROTECT_POPUP_INTERCEPTION_H_
#define ZUVO_PROTECT_POPUP_INTERCEPTION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/json.h"
#include "core/stop_signal.h"
#include "platform/top_windows.h"
#include "processes/process_scope.h"

namespace zuvo::protect {

// Windows of these never count as pop-ups: the system's idle process, the
// shell, and the system's own modern windows.
bool PassesByDefault(const std::optional<std::string>& exe, const std::string& class_name);

// A rule blocks a window when its `exe` is not empty and equals the
// program's name, and its `class` or its `title` equals the window's. All
// comparisons are exact; a program whose name is unknown matches nothing.
bool RuleBlocks(const Json& rule, const std::optional<std::string>& exe,
                const std::string& class_name, const std::string& title);

class PopupInterception {
 public:
  struct Deps {
    ConfigStore& config;
    // The program's own process: its windows are never taken or closed.
    uint32_t own_pid = 0;
    // Ends a process (never one of the program's own file).
    std::function<bool(uint32_t pid)> kill_process;
    ProcessScope scope;
    // The program name of a process; null: its image's file name.
    std::function<std::optional<std::string>(uint32_t pid)> exe_name;
    std::chrono::milliseconds interval = std::chrono::milliseconds(500);
    std::chrono::milliseconds capture_time = std::chrono::seconds(30);
    // Called with true before the pointer is taken and false after: the
    // program's own window steps out of the way, so the click reaches the
    // window behind it. May be null.
    std::function<void(bool aside)> step_aside;
  };

  explicit PopupInterception(Deps deps);
  PopupInterception(const PopupInterception&) = delete;
  PopupInterception& operator=(const PopupInterception&) = delete;

  // One look every interval until `stop` is raised.
  void popup_intercept_thread(const StopSignal& stop);
  // One look at the visible windows: each matching window is asked to close
  // and its program ended. Gives how many windows matched.
  int InterceptOnce();

  // Lets the user point at a window: {"rule": the rule describing it, or
  // null, "reason": the message key of why there is none}. No rule when
  // nothing was picked in time ("popups.capture.nothing"), or the program's
  // own window ("popups.capture.own"), a system process or a passing window
  // ("popups.capture.system") or an unknown program ("popups.capture.unknown")
  // was picked.
  Json capture_popup_window();

  // {"available": bool, "reason": text, "capture_seconds": how long a
  // capture waits}: whether windows can be seen and closed in this session
  // (not in a Wayland session).
  Json get_popup_support() const;

 private:
  std::optional<std::string> ExeName(uint32_t pid) const;

  Deps deps_;
  std::mutex capture_mutex_;  // one pointer choice at a time
};

}  // namespace zuvo::protect

#endif  // ZUVO_PROTECT_POPUP_INTERCEPTION_H_

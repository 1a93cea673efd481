#include "protect/popup_interception.h"

#include <exception>
#include <utility>

#include "platform/caught.h"
#include "processes/process_identity.h"

namespace zuvo::protect {
namespace {

// The built-in pass rules, each with empty texts in the keys not shown.
struct PassRule {
  const char* exe;
  const char* class_name;
};
constexpr PassRule kPassWindows[] = {
    {"System Idle Process", ""},
    {"", "Windows.UI.Core.CoreWindow"},
    {"explorer.exe", ""},
};

// A missing key and a value that is not a text both give nullopt, so a malformed field just
// matches nothing.
std::optional<std::string> Text(const Json& rule, const char* key) {
  auto it = rule.find(key);
  if (it == rule.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool PassesByDefault(const std::optional<std::string>& exe, const std::string& class_name) {
  for (const PassRule& pass : kPassWindows) {
    if ((exe && *exe == pass.exe) || class_name == pass.class_name) return true;
  }
  return false;
}

bool RuleBlocks(const Json& rule, const std::optional<std::string>& exe,
                const std::string& class_name, const std::string& title) {
  if (!rule.is_object() || !exe) return false;
  std::optional<std::string> rule_exe = Text(rule, "exe");
  if (!rule_exe || rule_exe->empty() || *rule_exe != *exe) return false;
  // An empty optional never equals a text: a rule with class 5 and title "Offer" can still match,
  // through its title.
  return Text(rule, "class") == class_name || Text(rule, "title") == title;
}

PopupInterception::PopupInterception(Deps deps) : deps_(std::move(deps)) {}

std::optional<std::string> PopupInterception::ExeName(uint32_t pid) const {
  if (deps_.exe_name) return deps_.exe_name(pid);
  return get_exe_info(pid).name;
}

// Sleeps before it looks, so the first look comes one interval after the start.
void PopupInterception::popup_intercept_thread(const StopSignal& stop) {
  while (stop.SleepFor(deps_.interval)) InterceptOnce();
}

int PopupInterception::InterceptOnce() {
  int matched = 0;
  try {
    Json rules = deps_.config.List("block_list");
    if (rules.empty()) return 0;
    for (const platform::TopWindow& window : platform::ListVisibleTopWindows()) {
      if (window.pid <= 4 || window.pid == deps_.own_pid) continue;
      if (!InScope(deps_.scope, window.pid)) continue;
      std::optional<std::string> exe = ExeName(window.pid);
      if (PassesByDefault(exe, window.class_name)) continue;
      bool blocked = false;
      for (const Json& rule : rules) {
        if (RuleBlocks(rule, exe, window.class_name, window.title)) {
          blocked = true;
          break;
        }
      }
      if (!blocked) continue;
      ++matched;
      platform::CloseTopWindow(window.id);
      if (exe && deps_.kill_process) deps_.kill_process(window.pid);
    }
  } catch (...) {
    platform::ReportCaught("popup_intercept_thread");  // the next look follows
  }
  return matched;
}

Json PopupInterception::capture_popup_window() {
  std::lock_guard lock(capture_mutex_);
  auto nothing = [](const char* reason) { return Json{{"rule", nullptr}, {"reason", reason}}; };
  std::optional<platform::TopWindow> picked;
  if (deps_.step_aside) deps_.step_aside(true);
  try {
    picked = platform::PickWindowByPointer(deps_.capture_time);
  } catch (...) {
    if (deps_.step_aside) deps_.step_aside(false);
    throw;
  }
  if (deps_.step_aside) deps_.step_aside(false);
  if (!picked) return nothing("popups.capture.nothing");
  if (picked->pid == deps_.own_pid) return nothing("popups.capture.own");
  if (picked->pid <= 4) return nothing("popups.capture.system");
  std::optional<std::string> exe = ExeName(picked->pid);
  if (!exe) return nothing("popups.capture.unknown");
  if (PassesByDefault(exe, picked->class_name)) return nothing("popups.capture.system");
  return Json{{"rule", {{"exe", *exe}, {"class", picked->class_name}, {"title", picked->title}}},
              {"reason", ""}};
}

Json PopupInterception::get_popup_support() const {
  platform::TopWindowSupport support = platform::TopWindowsSupport();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deps_.capture_time);
  return Json{{"available", support.available},
              {"reason", support.reason},
              {"capture_seconds", seconds.count()}};
}

}  // namespace zuvo::protect

// The program's place in the desktop shell: the autostart entry and the file
// manager's scan entry follow their switches (`autostart_switch`,
// `context_switch`), and the page and the tray can show a file, a registry
// key or a web page.
//
// Threading: every method may be called from any thread; the lasting
// changes run one at a time.
#ifndef ZUVO_APP_SHELL_INTEGRATION_H_
#define ZUVO_APP_SHELL_INTEGRATION_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/config_store.h"
#include "core/event_log.h"
#include "platform/registry.h"

namespace zuvo {

class ShellIntegration {
 public:
  struct Deps {
    ConfigStore& config;
    EventLog& log;
    std::string program;  // the executable the entries start
    // Where the Registry Editor's start key is written.
    platform::Registry* registry = nullptr;
  };

  explicit ShellIntegration(Deps deps) : deps_(std::move(deps)) {}
  ShellIntegration(const ShellIntegration&) = delete;
  ShellIntegration& operator=(const ShellIntegration&) = delete;

  // Create or delete the autostart entry, and the scan entry of the file
  // manager. False (with a "WARN" entry named after the operation) when the
  // change could not be made.
  bool manage_autostart(bool enable);
  bool register_context_menu(bool enable);
  // Both lasting entries made to match their switches (at start-up).
  void ApplySwitches();
  // Why the change behind a switch last failed; empty when it did not.
  std::string LastError(const std::string& key) const;

  // Shows a file or folder in the file manager, or a registry key (under
  // "HKLM", "HKCU", "HKCR", "HKU", "HKCC" or a full "HKEY_" root) in the
  // Registry Editor. %NAME% references are expanded and quotes around the
  // path dropped. True when one was started.
  bool open_file_location(const std::string& file_path);
  // The configured `api_host`, or any http(s) address, in the browser.
  bool open_website();
  bool open_url(const std::string& url);

 private:
  bool Record(const std::string& key, const char* action, bool ok, const std::string& error);

  Deps deps_;
  std::mutex change_mutex_;  // one lasting change at a time
  mutable std::mutex error_mutex_;
  std::map<std::string, std::string> errors_;  // under error_mutex_
};

// "HKLM\..." and the other short roots in their full form; nothing when the
// text is not a registry path.
std::optional<std::string> FullRegistryPath(const std::string& path);
// %NAME% references replaced by the variables' values (unset ones stay), then
// double and then single quotes stripped from both ends.
std::string ExpandLocation(const std::string& text);

}  // namespace zuvo

#endif  // ZUVO_APP_SHELL_INTEGRATION_H_

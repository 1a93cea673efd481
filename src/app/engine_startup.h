// The engine start-up sequence: runs once, when the page first reports that
// it is ready. It starts the quarantine's relock loop and the program's own
// whitelist entry, loads the rule scanner and then the model, hands a scan
// asked for on the command line to the page, and starts the protections
// whose switches are on. It also says, for the status view, how far the
// engines got and which protections this build has.
//
// Threading: init_ui_ready and get_status may be called from any thread.
// Stop asks the sequence and the loops it started to end and joins them; it
// must not be called from one of them.
#ifndef ZUVO_APP_ENGINE_STARTUP_H_
#define ZUVO_APP_ENGINE_STARTUP_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "core/worker_pool.h"

namespace zuvo {

// A real-time protection as the start-up sequence, the switches and the
// status view see it.
struct Protection {
  std::string key;  // its switch in the configuration
  // Starts it; false when it could not start. Null: this build does not
  // have the feature, and its switch cannot be turned on.
  std::function<bool()> start;
  // Ends it and waits for its threads; may be null when start is.
  std::function<void()> stop;
  // The log actions of the "BLOCK" entries it writes when it acts.
  std::vector<std::string> block_actions;
  // Why the last start failed, in the user's terms; may be null.
  std::function<std::string()> last_error;
  // How it works now, for the status view (get_status "modes"); may be null.
  std::function<Json()> mode;
  bool available() const { return static_cast<bool>(start); }
};

class EngineStartup {
 public:
  // What loading an engine folder reports for each file: an empty error for
  // a file loaded.
  using FileReport = std::function<void(const std::string& file, const std::string& error)>;
  // Loads one engine from its folder; gives an error text when the engine
  // cannot judge files afterwards (nothing usable was loaded).
  using Loader = std::function<std::optional<std::string>(const FileReport& report)>;

  struct Deps {
    EventLog& log;
    ConfigStore& config;
    // Threads of their own from the first step on. The boot-record backup
    // is the reference system protection restores from.
    std::function<void()> backup_mbr;
    std::function<void(const StopSignal&)> relock_loop;
    // The pop-up interception's look every half second; it has no switch.
    std::function<void(const StopSignal&)> popup_loop;
    std::function<void()> init_whitelist;
    Loader load_rules;
    Loader load_model;
    // A "-scan" path from the command line: handed to the page, or scanned
    // directly when no page takes it.
    std::optional<std::string> scan_path;
    std::function<bool(const std::string& path)> hand_to_page;
    std::function<void(const std::string& path)> scan_directly;
    // The autostart and scan entries made to match their switches, on
    // every start whatever the first-run state.
    std::function<void()> apply_shell_switches;
    // Every protection switch, in the page's order. The driver's entry
    // ("driver_switch") installs and starts the filter driver.
    std::vector<Protection> protections;
  };

  enum class State { kWaiting, kLoading, kReady, kUnavailable };

  explicit EngineStartup(Deps deps) : deps_(std::move(deps)) {}
  EngineStartup(const EngineStartup&) = delete;
  EngineStartup& operator=(const EngineStartup&) = delete;
  ~EngineStartup() { Stop(); }

  // The page is ready: the sequence starts on a thread of its own, the first
  // time only.
  void init_ui_ready();
  // The sequence itself, on the calling thread (init_ui_ready's thread).
  void init_engine_thread(const StopSignal& stop);
  bool initialized() const;
  void Stop();

  State state() const;
  // {"engine": {"state": "waiting"|"loading"|"ready"|"unavailable",
  //             "problems": [texts],
  //             "rules": [rule files loaded], "model": [model files loaded]},
  //  "protections": {switch key: whether this build has it},
  //  "modes": {switch key: how that protection works now, when it says},
  //  "last_block": {switch key: time of its latest block, in seconds}}
  Json get_status() const;

  // A "BLOCK" entry was written: remembers when its protection last acted.
  void NoteBlock(const Json& entry);
  // Switch side effects: starts or stops the protection behind `key`.
  bool StartProtection(const std::string& key);
  // Why the protection behind `key` could not start; empty when unknown.
  std::string ProtectionError(const std::string& key) const;
  void StopProtection(const std::string& key);
  // Shutdown: every protection ends (after Stop's own threads).
  void StopProtections();

 private:
  void LoadEngines();
  void StartProtections();
  const Protection* Find(const std::string& key) const;

  Deps deps_;
  mutable std::mutex mutex_;
  bool initialized_ = false;               // under mutex_
  State state_ = State::kWaiting;          // under mutex_
  std::vector<std::string> problems_;      // under mutex_
  std::vector<std::string> loaded_rules_;  // under mutex_: file names
  std::vector<std::string> loaded_model_;  // under mutex_: file names
  Json last_block_ = Json::object();       // under mutex_
  ThreadGroup threads_;
};

}  // namespace zuvo

#endif  // ZUVO_APP_ENGINE_STARTUP_H_

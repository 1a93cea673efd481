/*
 * Runs the start-up sequence on a background thread and answers questions about its progress and
 * about the protections. One mutex guards the flag, the state, the loaded file names, the problems
 * and the latest block times, which the sequence writes and get_status reads. The list of
 * protections in deps_ is walked without that lock. The sequence loads engines first, then deals
 * with a requested scan, then applies shell switches and starts protections. At shutdown Stop has
 * to come before StopProtections, or the sequence could still start a protection that was just
 * stopped.
 */
#include "app/engine_startup.h"

#include "platform/environment.h"

#include "core/paths.h"

namespace zuvo {

void EngineStartup::init_ui_ready() {
  {
    // Test and set happen under one lock, so two simultaneous calls start a single sequence. The
    // lock is released before the thread is started.
    std::lock_guard lock(mutex_);
    if (initialized_) return;
    initialized_ = true;
  }
  threads_.Start([this](const StopSignal& stop) { init_engine_thread(stop); });
}

bool EngineStartup::initialized() const {
  std::lock_guard lock(mutex_);
  return initialized_;
}

void EngineStartup::Stop() {
  threads_.Stop();
}

EngineStartup::State EngineStartup::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

Json EngineStartup::get_status() const {
  // Indexed by the numeric value of State, so the order here must match the enum: kReady is 2 and
  // gives "ready".
  static const char* const kStates[] = {"waiting", "loading", "ready", "unavailable"};
  Json protections = Json::object();
  Json modes = Json::object();
  // The mode callbacks run before the mutex is taken; it is not recursive, so one that called back
  // into a locking method here would otherwise deadlock.
  for (const Protection& p : deps_.protections) {
    protections[p.key] = p.available();
    if (p.mode) modes[p.key] = p.mode();
  }
  std::lock_guard lock(mutex_);
  return Json{{"engine",
               {{"state", kStates[static_cast<int>(state_)]},
                {"problems", problems_},
                {"rules", loaded_rules_},
                {"model", loaded_model_}}},
              {"protections", protections},
              {"modes", modes},
              {"last_block", last_block_},
              {"system", platform::SystemKind()}};
}

const Protection* EngineStartup::Find(const std::string& key) const {
  for (const Protection& p : deps_.protections) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

void EngineStartup::NoteBlock(const Json& entry) {
  const Json* action = entry.is_object() && entry.contains("action") ? &entry["action"] : nullptr;
  if (!action || !action->is_string() || !entry.contains("timestamp")) return;
  // The first protection that lists the action gets the time, so an action shared by two would
  // count for the earlier one alone.
  for (const Protection& p : deps_.protections) {
    for (const std::string& a : p.block_actions) {
      if (a != action->get<std::string>()) continue;
      std::lock_guard lock(mutex_);
      last_block_[p.key] = entry["timestamp"];
      return;
    }
  }
}

bool EngineStartup::StartProtection(const std::string& key) {
  const Protection* p = Find(key);
  return p && p->available() && p->start();
}

std::string EngineStartup::ProtectionError(const std::string& key) const {
  const Protection* p = Find(key);
  if (!p) return {};
  if (!p->available()) return "not available in this version";
  return p->last_error ? p->last_error() : std::string();
}

void EngineStartup::StopProtection(const std::string& key) {
  const Protection* p = Find(key);
  if (p && p->stop) p->stop();
}

// Stop callbacks run whether or not the protection was ever started, so each must cope with that.
void EngineStartup::StopProtections() {
  for (const Protection& p : deps_.protections) {
    if (p.stop) p.stop();
  }
}

void EngineStartup::init_engine_thread(const StopSignal& stop) {
  try {
    // The boot records are backed up, the quarantine is locked again and
    // the program trusts itself, each on a thread of its own, while the
    // engines load.
    if (deps_.backup_mbr) threads_.Start(deps_.backup_mbr);
    if (deps_.relock_loop)
      threads_.Start([loop = deps_.relock_loop](const StopSignal& s) { loop(s); });
    if (deps_.popup_loop)
      threads_.Start([loop = deps_.popup_loop](const StopSignal& s) { loop(s); });
    if (deps_.init_whitelist) threads_.Start(deps_.init_whitelist);

    LoadEngines();
    deps_.log.Write("INFO", "System", LogFields{.detail = "Engine Initialization Complete"});
    // Stop requests are noticed between steps, not inside a loader; leaving here keeps a closing
    // program from handing over a scan or starting protections.
    if (stop.stop_requested()) return;

    if (deps_.scan_path) {
      // With no page to take it (a machine without a display), scan it
      // ourselves rather than drop the request.
      bool taken = deps_.hand_to_page && deps_.hand_to_page(*deps_.scan_path);
      if (!taken && deps_.scan_directly) deps_.scan_directly(*deps_.scan_path);
    }
    if (deps_.apply_shell_switches) deps_.apply_shell_switches();
    if (stop.stop_requested()) return;
    StartProtections();
  } catch (const std::exception& e) {
    // An exception from one step skips all the later ones, while threads already started carry on.
    deps_.log.Warn("init_engine_thread", e.what());
  }
}

void EngineStartup::LoadEngines() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::kLoading;
  }
  std::vector<std::string>* loaded = &loaded_rules_;
  // One entry per engine file found; a warning names a file that failed.
  FileReport report = [this, &loaded](const std::string& file, const std::string& error) {
    if (error.empty()) {
      {
        std::lock_guard lock(mutex_);
        loaded->push_back(BaseName(file));
      }
      deps_.log.Write("INFO", "Load Engine", LogFields{.source = BaseName(file)});
    } else {
      deps_.log.Write("WARN", "Engine Load Failed",
                      LogFields{.detail = error, .source = BaseName(file), .success = false});
    }
  };
  std::vector<std::string> problems;
  // Rules first, then the model.
  for (const Loader* load : {&deps_.load_rules, &deps_.load_model}) {
    {
      std::lock_guard lock(mutex_);
      loaded = load == &deps_.load_rules ? &loaded_rules_ : &loaded_model_;
      // Cleared before the null check, so an engine without a loader shows an empty list and adds
      // no problem.
      loaded->clear();
    }
    if (!*load) continue;
    if (std::optional<std::string> problem = (*load)(report)) problems.push_back(*problem);
  }
  // Problems and final state change under one lock, so a status call cannot see one without the
  // other. One failed engine is enough: rules loaded and a model problem still gives kUnavailable.
  std::lock_guard lock(mutex_);
  problems_ = problems;
  state_ = problems.empty() ? State::kReady : State::kUnavailable;
}

void EngineStartup::StartProtections() {
  // Nothing starts by itself until the user has been through the first run.
  if (deps_.config.Bool("first_launch")) return;
  for (const Protection& p : deps_.protections) {
    if (!deps_.config.Bool(p.key)) continue;
    // A switch left on for a feature this build lacks is passed over silently, except the
    // driver's, which is turned off below.
    bool started = p.available() && p.start();
    if (p.key == "driver_switch") {
      if (started) continue;
      // A driver that cannot be installed turns its switch off for good, so
      // the next start does not try again.
      deps_.config.Put("driver_switch", false);
      deps_.config.Save();
      deps_.log.Write("WARN", "System",
                      LogFields{.detail = "Driver Protection Failed to Start", .success = false});
    } else if (p.available() && !started) {
      deps_.log.Warn("Feature Start", p.key + " did not start");
    }
  }
}

}  // namespace zuvo

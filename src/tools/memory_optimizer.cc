/*
 * Trims the memory of other processes, passing over low ids, this program, the foreground process
 * and a fixed list of image names. optimize_memory runs RunOnce on a thread kept in runs_, and
 * Stop bars new runs before it joins the old ones. RunOnce works through the functions in Deps, so
 * tests can replace them.
 */
#include "tools/memory_optimizer.h"

#include <cctype>
#include <exception>

#include "processes/process_identity.h"
#include "tools/process_views.h"

namespace zuvo::tools {

bool InMemorySkipSet(std::string_view image_name) {
  static const std::set<std::string> kSkip = {
      "explorer.exe",    "winlogon.exe", "sihost.exe", "wininit.exe", "services.exe",
      "spoolsv.exe",     "dwm.exe",      "smss.exe",   "svchost.exe", "audiodg.exe",
      "fontdrvhost.exe", "csrss.exe",    "lsass.exe",  "taskmgr.exe"};
  std::string lower(image_name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return kSkip.count(lower) > 0;
}


MemoryOptimizer::MemoryOptimizer(Deps deps) : deps_(std::move(deps)) {
  // Calling an empty std::function throws, so RunOnce relies on these two being filled.
  if (!deps_.list_pids) deps_.list_pids = get_process_list_pids;
  if (!deps_.image_name) {
    deps_.image_name = [](uint32_t pid) { return get_exe_info(pid).name; };
  }
}

// Destroying a joinable std::thread terminates the program, and a run still uses this object.
MemoryOptimizer::~MemoryOptimizer() {
  Stop();
}

void MemoryOptimizer::optimize_memory() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  runs_.emplace_back([this] { RunOnce(); });
}

void MemoryOptimizer::Stop() {
  std::vector<std::thread> runs;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap, so no run can start afterwards and stay unjoined.
    stopped_ = true;
    runs.swap(runs_);
  }
  for (std::thread& run : runs) run.join();
}

int MemoryOptimizer::RunOnce() {
  try {
    uint32_t foreground = deps_.foreground ? deps_.foreground() : 0;
    int count = 0;
    for (uint32_t pid : deps_.list_pids()) {
      if (pid <= 4 || pid == deps_.own_pid || pid == foreground) continue;
      if (!InScope(deps_.scope, pid)) continue;
      std::optional<std::string> name = deps_.image_name(pid);
      if (name && InMemorySkipSet(*name)) continue;
      if (deps_.trim(pid)) ++count;
    }
    std::string number = std::to_string(count);
    if (deps_.notify) deps_.notify(count);
    LogFields fields;
    fields.detail = "Optimized " + number + " processes";
    fields.operate = true;
    deps_.log.Write("INFO", "Memory Boost", fields);
    return count;
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would terminate the program.
    deps_.log.Warn("optimize_memory", e.what());
    return 0;
  }
}

}  // namespace zuvo::tools

#include "protect/process_protection.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/paths.h"
#include "platform/command.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "platform/process.h"
#include "processes/process_identity.h"

namespace zuvo::protect {
namespace {

using platform::ProcessHandle;

constexpr bool kPosixPaths = platform::NativePathRules::kSeparator == '/';

// The extension with its dot, lower-cased, from the last dot of the last
// component; empty when there is none.
std::string Extension(const std::string& path) {
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

bool ListHas(const Json& list, const std::string& value) {
  if (!list.is_array()) return false;
  for (const Json& item : list) {
    if (item.is_string() && item.get<std::string>() == value) return true;
  }
  return false;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ProcessProtection::ProcessProtection(Deps deps)
    : deps_(std::move(deps)),
      runner_(deps_.log,
              {.name = "protect_proc_thread",
               .switched_on = [this] { return deps_.config.Bool("process_switch"); },
               .loops = {{.turn = [this](ProtectionRunner::Run&) { PollTurn(); },
                          .pause = kPollPeriod,
                          .pause_first = true},
                         {.turn = [this](ProtectionRunner::Run& run) { EventTurn(run); }}},
               .prepare = [this] { return Prepare(); },
               .after_stop = [this] { AfterStop(); }}) {
  // On Linux the system folder is "/", under which everything lies; the
  // system's own modules are those its packages put in the library folders.
  std::string system = CaseFoldedForm(deps_.path_system);
  if (!system.empty() && system != "/") system_prefixes_.push_back(system);
  if (kPosixPaths) {
    for (const char* folder : {"/usr/lib/", "/usr/lib64/", "/lib/", "/lib64/"}) {
      system_prefixes_.push_back(folder);
    }
  }
}

ProcessProtection::~ProcessProtection() {
  Stop();
}

bool ProcessProtection::Start() {
  return runner_.Start();
}

void ProcessProtection::Stop() {
  runner_.Stop();
}

bool ProcessProtection::Prepare() {
  if (!deps_.config.Bool("process_switch")) return false;
  events_.reset();
  if (deps_.use_process_events) events_ = platform::ProcessEvents::Open();
  std::string source = events_ ? "poll+proc connector" : "poll";
  guard_.reset();
  std::string guard_error = "disabled";
  if (deps_.use_permission_events) {
    guard_ = ExecGuard::Start(
        ExecGuard::Deps{
            .config = deps_.config,
            .log = deps_.log,
            .safe_scan_engine = deps_.safe_scan_engine,
            .is_in_whitelist = deps_.is_in_whitelist,
            .cloud_check = deps_.cloud_check,
            .scope = deps_.scope,
            .mounts = deps_.guard_mounts,
            .answer_within = deps_.answer_within,
        },
        &guard_error);
  }
  guarded_ = guard_ != nullptr;
  if (guard_) {
    source = "permission events+" + source;
    guard_error.clear();
  }

  // The baseline: what runs now is never inspected.
  std::vector<platform::ProcessEntry> now = platform::ListProcesses();
  {
    std::lock_guard lock(mutex_);
    exist_process_.clear();
    uint64_t stamp = next_stamp_++;
    for (const auto& entry : now) exist_process_[entry.pid] = Known{entry.exe_name, stamp, nullptr};
    source_ = source;
    guard_error_ = guard_error;
    guard_watched_ = guard_ ? guard_->watched() : std::vector<std::string>();
  }
  deps_.log.Write("INFO", "Process Protection", {.detail = "New processes found by " + source});
  if (!proc_pool_) proc_pool_ = std::make_unique<WorkerPool>(kPoolThreads);
  return true;
}

void ProcessProtection::AfterStop() {
  // The kernel stops asking: whatever waits goes on.
  guard_.reset();
  guarded_ = false;
  events_.reset();
  // Nothing is frozen any more from here; what was goes on at once rather
  // than after the running checks.
  ResumeAll();
  if (proc_pool_) proc_pool_->Stop();  // drops queued checks, waits for running ones
  proc_pool_.reset();
  ResumeAll();
}

void ProcessProtection::ResumeAll() {
  std::map<uint64_t, Frozen> frozen;
  {
    std::lock_guard lock(mutex_);
    frozen.swap(suspended_procs_);
  }
  for (auto& [ticket, entry] : frozen) entry.process->Resume();
}

bool ProcessProtection::running() const {
  return runner_.running();
}

std::string ProcessProtection::source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

bool ProcessProtection::judges_before_start() const {
  return guarded_;
}

Json ProcessProtection::mode() const {
  bool running = runner_.running();  // before mutex_: the runner's lock comes first
  std::lock_guard lock(mutex_);
  bool before = guarded_;
  Json mode{{"running", running},
            {"judged", before ? "before_start" : "after_start"},
            {"source", source_},
            {"can_hold", kCanFreeze}};
  if (before) {
    // The kernel is asked for files on the file systems it watches: a
    // program executed from memory lies on none of them.
    mode["not_covered"] = Json::array({"memory_images", "files_over_size"});
    mode["watched"] = guard_watched_;
  } else if (!guard_error_.empty() && guard_error_ != "disabled") {
    mode["reason"] = guard_error_;
  }
  return mode;
}

std::string ProcessProtection::before_start_error() const {
  std::lock_guard lock(mutex_);
  return guard_error_;
}

void ProcessProtection::PollTurn() {
  // Frozen processes go on at their time even while polls fail.
  struct Thawing {
    ProcessProtection* self;
    ~Thawing() { self->ThawOverdue(); }
  } thawing{this};
  PollOnce();
}

void ProcessProtection::EventTurn(ProtectionRunner::Run& run) {
  // Without the kernel's events the poll alone finds new processes.
  if (!events_) {
    run.Pause(kPollPeriod);
    return;
  }
  for (uint32_t pid : events_->Wait(kPollPeriod)) {
    if (!InScope(deps_.scope, pid)) continue;
    auto check = std::make_shared<Check>();
    {
      std::lock_guard lock(mutex_);
      // The name is left for the next poll to fill in; the stamp keeps a
      // snapshot taken before this exec from handing the pid out again.
      exist_process_[pid] = Known{"", next_stamp_++, check};
    }
    try {
      Inspect(pid, nullptr, false, check);
    } catch (const std::exception& e) {
      deps_.log.Warn("protect_proc_thread", e.what());
    }
  }
}

void ProcessProtection::PollOnce() {
  uint64_t taken;
  {
    std::lock_guard lock(mutex_);
    taken = next_stamp_++;
  }
  std::vector<platform::ProcessEntry> now = platform::ListProcesses();
  // An empty list is a failed snapshot, not a system without processes:
  // taking it as the baseline would make every process new on the next.
  if (now.empty()) throw std::runtime_error("no process snapshot");
  struct Found {
    uint32_t pid;
    std::shared_ptr<Check> earlier;  // set for the second look
  };
  std::vector<Found> found;
  {
    std::lock_guard lock(mutex_);
    std::map<uint32_t, Known> next;
    for (const auto& entry : now) {
      auto old = exist_process_.find(entry.pid);
      if (old == exist_process_.end()) {
        found.push_back({entry.pid, nullptr});
        next[entry.pid] = Known{entry.exe_name, taken, nullptr};
      } else if (old->second.stamp > taken) {
        next[entry.pid] = old->second;  // handed out after this snapshot began
      } else if (old->second.by_event) {
        // Met at its exec, before its libraries were loaded: their walk is
        // made now that they are, once the first check has passed it.
        std::shared_ptr<Check> earlier = old->second.by_event;
        Outcome outcome;
        {
          std::lock_guard check_lock(earlier->mutex);
          outcome = earlier->outcome;
        }
        if (outcome == Outcome::kPending) {
          next[entry.pid] = old->second;  // asked again at the next poll
        } else {
          if (outcome == Outcome::kPassed) found.push_back({entry.pid, earlier});
          next[entry.pid] = Known{entry.exe_name, taken, nullptr};
        }
      } else if (old->second.name != entry.exe_name) {
        // The same id running another program: an exec (Linux), or an id
        // used again between two polls.
        found.push_back({entry.pid, nullptr});
        next[entry.pid] = Known{entry.exe_name, taken, nullptr};
      } else {
        next[entry.pid] = old->second;
      }
    }
    for (auto& [pid, known] : exist_process_) {
      if (known.stamp > taken) next.emplace(pid, known);
    }
    exist_process_.swap(next);
    // A process we ended is forgotten once it is gone: its id may come back.
    std::erase_if(blocked_, [&](uint32_t pid) { return !exist_process_.count(pid); });
  }
  for (const Found& f : found) {
    if (!InScope(deps_.scope, f.pid)) continue;
    std::shared_ptr<ProcessHandle> process;
    if (f.earlier) {
      std::lock_guard check_lock(f.earlier->mutex);
      process = std::move(f.earlier->process);  // the same process, never a reused id
      if (!process) continue;
    }
    Inspect(f.pid, std::move(process), f.earlier != nullptr, nullptr);
  }
}

void ProcessProtection::Inspect(uint32_t pid, std::shared_ptr<ProcessHandle> process,
                                bool modules_only, std::shared_ptr<Check> check) {
  if (!process) process = ProcessHandle::Open(pid, ProcessHandle::Access::kAll);
  if (!process) {
    if (check) {
      std::lock_guard check_lock(check->mutex);
      check->outcome = Outcome::kEnded;  // nothing to look at again
    }
    return;  // gone already, or not ours to open
  }
  uint64_t ticket = 0;
  if (kCanFreeze && deps_.config.Bool("suspend_switch")) {
    process->Suspend();
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    suspended_procs_[ticket] = Frozen{process, std::chrono::steady_clock::now()};
  }
  try {
    proc_pool_->Submit([this, pid, process, ticket, modules_only, check] {
      bool ended = true;
      try {
        ended = handle_new_process(pid, process, ticket, modules_only);
      } catch (...) {
        ended = true;  // a check that failed is not repeated
        deps_.log.WarnCaught("protect_proc_thread", {.pid = pid});
      }
      if (check) {
        std::lock_guard check_lock(check->mutex);
        check->outcome = ended ? Outcome::kEnded : Outcome::kPassed;
        if (!ended) check->process = process;
      }
    });
  } catch (...) {
    Thaw(ticket);
    throw;
  }
}

void ProcessProtection::Thaw(uint64_t ticket) {
  if (ticket == 0) return;
  std::shared_ptr<ProcessHandle> process;
  {
    std::lock_guard lock(mutex_);
    auto it = suspended_procs_.find(ticket);
    if (it == suspended_procs_.end()) return;  // resumed by ResumeAll or the time limit
    process = std::move(it->second.process);
    suspended_procs_.erase(it);
  }
  process->Resume();
}

void ProcessProtection::ThawOverdue() {
  std::vector<std::shared_ptr<ProcessHandle>> overdue;
  {
    auto limit = std::chrono::steady_clock::now() - deps_.max_freeze;
    std::lock_guard lock(mutex_);
    for (auto it = suspended_procs_.begin(); it != suspended_procs_.end();) {
      if (it->second.since < limit) {
        overdue.push_back(std::move(it->second.process));
        it = suspended_procs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& process : overdue) process->Resume();
}

bool ProcessProtection::Wanted(const std::string& path, bool suffix_switch,
                               const Json& suffix) const {
  return !suffix_switch || ListHas(suffix, Extension(path));
}

bool ProcessProtection::UnderSystem(const std::string& path) const {
  std::string folded = CaseFoldedForm(path);
  for (const std::string& prefix : system_prefixes_) {
    if (folded.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void ProcessProtection::Block(ProcessHandle& process, uint32_t pid, const char* action,
                              const std::string& path, const std::string& content) {
  {
    // Two checks of one process (at its exec and at the poll's second look
    // at its modules) may both find it: it is ended and logged once.
    std::lock_guard lock(mutex_);
    if (!blocked_.insert(pid).second) return;
  }
  // Hashed first: an ended process's image may no longer be opened. The
  // entry names the file detected and the program that was stopped.
  std::optional<std::string> hash = CalcFileHash(content.empty() ? path : content);
  std::string program = process.ImagePath().value_or("");
  process.Terminate(0);
  LogFields fields{.pid = pid, .hash = hash, .source = path};
  if (!program.empty()) fields.target = program;
  deps_.log.Write("BLOCK", action, fields);
}

bool ProcessProtection::handle_new_process(uint32_t pid, std::shared_ptr<ProcessHandle> process,
                                           uint64_t ticket, bool modules_only) {
  // However the check ends, a process we froze goes on.
  struct Ending {
    ProcessProtection* self;
    uint64_t ticket;
    ~Ending() { self->Thaw(ticket); }
  } ending{this, ticket};

  std::string cmdline = get_process_cmdline(*process);
  std::string image = get_process_file(*process);
  if (cmdline.find("-scan") != std::string::npos && !image.empty() &&
      PathEqual(image, deps_.file_zuvo)) {
    return false;  // our own context-menu scan
  }

  bool explorer_select =
      EndsWith(Lower(image), "explorer.exe") && Lower(cmdline).find("/select") != std::string::npos;
  if (explorer_select) return false;  // Explorer showing a file has none of its targets judged

  // What the command line names counts only for a program that runs what
  // it is given; any other merely names the file (and, where the kernel
  // asks us, its opening of a detected file is refused instead).
  std::vector<std::string> args =
      platform::SplitCommandLine(cmdline).value_or(std::vector<std::string>());
  std::vector<std::string> candidates;
  if (runs_what_it_is_given(image, args)) {
    candidates = extract_paths_from_cmdline(cmdline);
    std::string folder = process->WorkingFolder().value_or("");
    for (std::string& named : paths_named_by_arguments(args, folder)) {
      candidates.push_back(std::move(named));
    }
  }
  // The image was judged before it ran where the kernel asked us.
  bool guarded = guarded_;
  if (!image.empty() && !guarded) candidates.push_back(image);
  std::vector<std::string> targets;
  for (const std::string& candidate : candidates) {
    std::optional<std::string> path = NormPath(device_path_to_drive(candidate));
    if (!path) continue;
    if (std::find(targets.begin(), targets.end(), *path) == targets.end()) {
      targets.push_back(*path);
    }
  }

  bool suffix_switch = deps_.config.Bool("suffix_switch");
  Json suffix = deps_.config.List("suffix");
  // On Linux a program runs whatever its name: its image is judged without
  // looking at the extension.
  std::optional<std::string> normal_image = image.empty() ? std::nullopt : NormPath(image);
  // A file over the size limit is not read whole: it is not judged here.
  int64_t limit = deps_.config.Int("size");
  std::erase_if(targets, [&](const std::string& path) {
    bool any_name = kPosixPaths && normal_image && path == *normal_image;
    if (!platform::IsRegularFile(path) || (!any_name && !Wanted(path, suffix_switch, suffix)) ||
        deps_.is_in_whitelist(path)) {
      return true;
    }
    std::optional<uint64_t> size = platform::FileSize(path);
    if (limit > 0 && size && *size > static_cast<uint64_t>(limit)) return true;
    // A file named on the command line is read here only if the process's
    // own user could read it: we may run as root, the process's user not.
    return !any_name && !platform::ProcessMayRead(pid, path);
  });

  // An image with no file of its name any more (run from memory, or
  // unlinked right after its start) is judged through the process itself:
  // the kernel is not asked about a memory file before it runs.
  std::string named_image = kPosixPaths ? process->ImagePath().value_or("") : "";
  if (!modules_only && !named_image.empty() && (image.empty() || !platform::IsRegularFile(image))) {
    std::optional<std::string> itself = process->ImageReopenPath();
    std::optional<uint64_t> size = itself ? platform::FileSize(*itself) : std::nullopt;
    if (size && !(limit > 0 && *size > static_cast<uint64_t>(limit))) {
      engine::Verdict verdict = deps_.safe_scan_engine(*itself);
      if (verdict.detected()) {
        Block(*process, pid, "Process Block", named_image, *itself);
        return true;
      }
    }
  }

  if (targets.empty()) return false;
  // A second look, once the libraries of a program met at its exec are
  // loaded, walks the modules only.
  for (const std::string& target : modules_only ? std::vector<std::string>() : targets) {
    engine::Verdict verdict = deps_.safe_scan_engine(target);
    deps_.cloud_check(target);
    if (verdict.detected()) {
      Block(*process, pid, "Process Block", target);
      return true;
    }
  }
  // Libraries were judged as they were opened where the kernel asked us.
  if (guarded) return false;
  if (auto module = scan_process_memory(pid, *process)) {
    Block(*process, pid, "Process DLL Block", *module);
    return true;
  }
  return false;
}

std::optional<std::string> ProcessProtection::scan_process_memory(uint32_t pid,
                                                                  ProcessHandle& process) {
  (void)pid;
  bool suffix_switch = deps_.config.Bool("suffix_switch");
  Json suffix = deps_.config.List("suffix");
  std::set<std::string> met;
  for (const std::string& name : process.ImageMappings()) {
    std::string mapped = !name.empty() && name[0] == '\\' ? device_path_to_drive(name) : name;
    std::optional<std::string> path = NormPath(mapped);
    if (!path || !met.insert(*path).second) continue;
    if (UnderSystem(*path) || deps_.is_in_whitelist(*path)) continue;
    std::string ext = Extension(*path);
    if (ext == ".exe") continue;
    if (suffix_switch && !ListHas(suffix, ext)) continue;
    engine::Verdict verdict = deps_.safe_scan_engine(*path);
    if (verdict.detected()) return path;
    if (verdict.clean()) deps_.cloud_check(*path);
  }
  return std::nullopt;
}

}  // namespace zuvo::protect

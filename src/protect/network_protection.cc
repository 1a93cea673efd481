#include "protect/network_protection.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/tcp_table.h"
#include "processes/process_identity.h"

namespace zuvo::protect {

using platform::ProcessHandle;

NetworkProtection::NetworkProtection(Deps deps)
    : deps_(std::move(deps)),
      runner_(deps_.log, {.name = "protect_net_thread",
                          .switched_on = [this] { return deps_.config.Bool("network_switch"); },
                          .loops = {{.turn = [this](ProtectionRunner::Run& run) { Turn(run); }}},
                          .prepare =
                              [this] {
                                ClearConnections();
                                OpenTasks();
                                first_turn_ = true;
                                mode_ = AttachGuard();
                                return true;
                              },
                          .after_stop =
                              [this] {
                                CloseTasks();
                                ClearConnections();
                                guard_.reset();  // detaches the kernel side
                                guarded_.clear();
                                mode_ = Mode::kOff;
                              }}) {
  std::string own = deps_.own_image.empty() ? platform::ExecutablePath() : deps_.own_image;
  own_image_ = NormPath(own, false).value_or(own);
}

NetworkProtection::~NetworkProtection() {
  Stop();
}

bool NetworkProtection::Start() {
  return runner_.Start();
}

void NetworkProtection::Stop() {
  runner_.Stop();
}

bool NetworkProtection::running() const {
  return runner_.running();
}

std::string NetworkProtection::polling_reason() const {
  std::lock_guard lock(net_mutex_);
  return polling_reason_;
}

const char* NetworkProtection::ModeName(Mode mode) {
  switch (mode) {
    case Mode::kKernel:
      return "kernel";
    case Mode::kPolling:
      return "polling";
    case Mode::kOff:
      break;
  }
  return "";
}

NetworkProtection::Mode NetworkProtection::AttachGuard() {
  {
    std::lock_guard lock(net_mutex_);
    polling_reason_ = deps_.kernel_cgroup ? "" : "the kernel guard is not asked for";
  }
  if (!deps_.kernel_cgroup) return Mode::kPolling;
  std::optional<std::string> cgroup = *deps_.kernel_cgroup;
  if (cgroup->empty()) cgroup = platform::UnifiedCgroupRoot(deps_.private_cgroup_mount);
  std::string error = "no cgroup2 hierarchy";
  if (cgroup) guard_ = platform::ConnectGuard::Attach(*cgroup, &error);
  if (!guard_) {
    std::lock_guard lock(net_mutex_);
    polling_reason_ = error;
    return Mode::kPolling;
  }
  next_sync_ = {};
  SyncGuardList();
  return Mode::kKernel;
}

void NetworkProtection::SyncGuardList() {
  auto now = std::chrono::steady_clock::now();
  if (now < next_sync_) return;
  next_sync_ = now + std::chrono::seconds(1);
  std::vector<std::string> entries;
  if (deps_.network_addresses) entries = deps_.network_addresses();
  std::set<std::string> wanted(entries.begin(), entries.end());
  for (auto it = guarded_.begin(); it != guarded_.end();) {
    if (!wanted.count(*it) && guard_->Unblock(*it)) {
      it = guarded_.erase(it);
    } else {
      ++it;
    }
  }
  // Lines that are no address (ranges, host names) never match: left out.
  for (const std::string& address : wanted) {
    if (!guarded_.count(address) && guard_->Block(address)) guarded_.insert(address);
  }
}

void NetworkProtection::Turn(ProtectionRunner::Run& run) {
  if (!guard_) {
    if (run.Pause(deps_.interval)) Poll();
    return;
  }
  if (first_turn_) {
    first_turn_ = false;
    Poll();  // what was connected before the guard came
  }
  SyncGuardList();
  guard_->WaitForRefusals(std::chrono::milliseconds(100),
                          [this](const platform::ConnectGuard::Refusal& r) { OnRefusal(r); });
}

void NetworkProtection::OnRefusal(const platform::ConnectGuard::Refusal& refusal) {
  const uint32_t pid = refusal.pid;
  if (pid == 0 || pid == platform::CurrentProcessId() || !InScope(deps_.scope, pid)) return;
  try {
    // Taken at once: the handle keeps naming this process whatever follows.
    auto process = ProcessHandle::Open(pid, ProcessHandle::Access::kAll);
    if (process) EndOwner(*process, pid, refusal.address);
  } catch (const std::exception& e) {
    deps_.log.Warn("handle_new_connection", e.what(), LogFields{.pid = pid});
  }
}

void NetworkProtection::OpenTasks() {
  std::lock_guard task_lock(tasks_->mutex);
  tasks_->accepting = true;
}

void NetworkProtection::CloseTasks() {
  // Tasks still queued will find the door shut; those deciding now finish
  // before Stop returns.
  std::unique_lock task_lock(tasks_->mutex);
  tasks_->accepting = false;
  tasks_->idle.wait(task_lock, [this] { return tasks_->busy == 0; });
}

void NetworkProtection::ClearConnections() {
  std::lock_guard lock(net_mutex_);
  exist_connections_.clear();
}

void NetworkProtection::Poll() {
  // Only connections opened here: accepted ones and listeners are never judged.
  std::set<ConnectionKey> current = get_outgoing_connections();
  std::vector<ConnectionKey> fresh;
  {
    std::lock_guard lock(net_mutex_);
    std::set_difference(current.begin(), current.end(), exist_connections_.begin(),
                        exist_connections_.end(), std::back_inserter(fresh));
    exist_connections_ = std::move(current);
  }
  for (const ConnectionKey& key : fresh) {
    // The task holds the shared state, not the component, until it knows
    // the component still stands.
    deps_.pool.Submit([this, tasks = tasks_, key] {
      {
        std::lock_guard lock(tasks->mutex);
        if (!tasks->accepting) return;
        ++tasks->busy;
      }
      handle_new_connection(key);
      std::lock_guard lock(tasks->mutex);
      if (--tasks->busy == 0) tasks->idle.notify_all();
    });
  }
}

void NetworkProtection::handle_new_connection(const ConnectionKey& key) {
  const uint32_t pid = key.pid;
  // Out-of-scope processes are not even opened; the program never ends itself.
  if (pid == 0 || pid == platform::CurrentProcessId() || !InScope(deps_.scope, pid)) return;
  try {
    auto process = ProcessHandle::Open(pid, ProcessHandle::Access::kAll);
    if (!process) return;  // ended, protected or the system's own
    std::string address = platform::TcpAddressText(key.remote_addr);
    if (!deps_.in_network_list || !deps_.in_network_list(address)) return;
    EndOwner(*process, pid, address);
  } catch (const std::exception& e) {
    deps_.log.Warn("handle_new_connection", e.what(), LogFields{.pid = pid});
  }
}

void NetworkProtection::EndOwner(ProcessHandle& process, uint32_t pid, const std::string& address) {
  // Empty when the image is gone from the disk: such a process is left alone.
  std::string image = get_process_file(process);
  if (image.empty()) return;
  if (!own_image_.empty() && PathEqual(image, own_image_)) return;
  if (deps_.is_in_whitelist && deps_.is_in_whitelist(image)) return;
  // Only an end that happened is logged.
  std::string error;
  if (!process.Terminate(0, &error)) {
    deps_.log.Warn("handle_new_connection", "cannot end the process: " + error,
                   LogFields{.pid = pid, .source = image, .target = address});
    return;
  }
  // A hash that cannot be read leaves the field out: the block still happened.
  deps_.log.Write(
      "BLOCK", "Network Block",
      LogFields{.pid = pid, .hash = CalcFileHash(image), .source = image, .target = address});
}

}  // namespace zuvo::protect

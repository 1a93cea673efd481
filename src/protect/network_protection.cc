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
                          .loops = {{.turn = [this](ProtectionRunner::Run&) { Poll(); },
                                     .pause = deps_.interval,
                                     .pause_first = true}},
                          .prepare =
                              [this] {
                                ClearConnections();
                                OpenTasks();
                                return true;
                              },
                          .after_stop =
                              [this] {
                                CloseTasks();
                                ClearConnections();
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
  std::set<ConnectionKey> current = get_connections_list();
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
    // Empty when the image is gone from the disk: such a process is left alone.
    std::string image = get_process_file(*process);
    if (image.empty()) return;
    if (!deps_.in_network_list || !deps_.in_network_list(address)) return;
    if (!own_image_.empty() && PathEqual(image, own_image_)) return;
    if (deps_.is_in_whitelist && deps_.is_in_whitelist(image)) return;
    process->Terminate(0);
    // A hash that cannot be read leaves the field out: the block still happened.
    deps_.log.Write(
        "BLOCK", "Network Block",
        LogFields{.pid = pid, .hash = CalcFileHash(image), .source = image, .target = address});
  } catch (const std::exception& e) {
    deps_.log.Warn("handle_new_connection", e.what(), LogFields{.pid = pid});
  }
}

}  // namespace zuvo::protect

/*
 * Lists processes, TCP sockets and traffic per process, and ends a process on request. The free
 * functions keep no state, while ProcessViews remembers the last processor and I/O counters,
 * because a rate needs two samples. Both sampling methods copy the previous sample under mutex_,
 * ask the system without holding it, then lock again to store the new sample. A first call
 * therefore gives no processor figures and rates of 0.
 */
#include "tools/process_views.h"

#include <algorithm>
#include <exception>

#include "core/clock.h"
#include "core/paths.h"
#include "platform/tcp_table.h"
#include "processes/process_identity.h"

namespace zuvo::tools {

using platform::ProcessHandle;

bool IsSystemPid(uint32_t pid) {
  return pid == 0 || pid == 4;
}

std::vector<platform::ProcessEntry> EnumProcesses() {
  return platform::ListProcesses();
}

std::vector<ProcessRecord> get_process_list() {
  std::vector<ProcessRecord> records;
  for (const auto& entry : EnumProcesses()) {
    // Starts from the system's own entry, so a process whose image cannot be resolved still
    // appears, with kNoPath as its path.
    ProcessRecord record{entry.pid, entry.exe_name, kNoPath};
    if (!IsSystemPid(entry.pid)) {
      ExeInfo info = get_exe_info(entry.pid);
      if (info.name) record.name = *info.name;
      if (info.path) record.path = *info.path;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::set<uint32_t> get_process_list_pids() {
  std::set<uint32_t> pids;
  for (const auto& entry : EnumProcesses()) pids.insert(entry.pid);
  return pids;
}

std::vector<SocketRecord> get_socket_list() {
  std::vector<SocketRecord> records;
  auto rows = platform::ReadTcpTable();
  // A table that cannot be read gives an empty list, the same as no sockets.
  if (!rows) return records;
  for (const platform::TcpRow& row : *rows) {
    records.push_back(
        {row.owning_pid, platform::TcpAddressText(row.local_addr),
         platform::TcpPortFromRow(row.local_port), platform::TcpAddressText(row.remote_addr),
         platform::TcpPortFromRow(row.remote_port), platform::TcpStateName(row.state)});
  }
  return records;
}

void to_json(Json& j, const ProcessViewRow& r) {
  // Has to come first: it assigns the whole object and would wipe out keys set before it.
  to_json(j, r.record);
  // A missing reading becomes an empty value, which the page can tell from a measured 0.
  j["cpu"] = r.cpu ? Json(*r.cpu) : Json();
  j["memory"] = r.memory ? Json(*r.memory) : Json();
  j["can_end"] = r.can_end;
}

void to_json(Json& j, const SocketRecord& r) {
  j = Json{{"pid", r.pid},
           {"local_address", r.local_address},
           {"local_port", r.local_port},
           {"remote_address", r.remote_address},
           {"remote_port", r.remote_port},
           {"state", r.state}};
}

void to_json(Json& j, const ProcessRecord& r) {
  j = Json{{"pid", r.pid}, {"name", r.name}, {"path", PagePath(r.path)}};
}

void to_json(Json& j, const TrafficRecord& r) {
  j = Json{{"pid", r.pid},   {"name", r.name}, {"path", PagePath(r.path)},
           {"down", r.down}, {"up", r.up},     {"conn", r.conn}};
}

// clock_ is declared before last_io_time_, so it is ready when the first time is taken. Traffic
// rates are thus measured from construction at the earliest.
ProcessViews::ProcessViews(EventLog& log, std::string file_zuvo, Clock clock)
    : log_(log),
      file_zuvo_(std::move(file_zuvo)),
      clock_(clock ? std::move(clock) : Clock(NowSeconds)),
      last_io_time_(clock_()) {}

bool ProcessViews::RefusedPid(uint32_t pid) const {
  // Ending init takes the whole system down; ending ourselves from our own
  // page leaves the user without protection and without a word.
  return pid <= 1 || IsSystemPid(pid) || pid == platform::CurrentProcessId();
}

bool ProcessViews::kill_process(uint32_t pid) {
  if (RefusedPid(pid)) return false;
  try {
    auto process = ProcessHandle::Open(pid, ProcessHandle::Access::kAll);
    if (!process) return false;
    // Read through the handle that will end the process, not by looking up the id again. An image
    // that cannot be read does not block the request.
    std::string image = get_process_file(*process);
    if (!image.empty() && PathEqual(image, file_zuvo_)) return false;
    process->Terminate(0);
    return true;
  } catch (const std::exception& e) {
    log_.Write("WARN", "kill_process",
               LogFields{.detail = e.what(), .pid = pid, .operate = true, .success = false});
    return false;
  }
}

std::vector<ProcessViewRow> ProcessViews::get_process_view() {
  std::vector<ProcessRecord> records = get_process_list();
  double now = clock_();
  double elapsed;
  std::map<uint32_t, double> previous;
  {
    std::lock_guard lock(mutex_);
    // A last time of 0 marks the first call; elapsed then stays 0 and no processor share is worked
    // out.
    elapsed = last_cpu_time_ > 0 ? now - last_cpu_time_ : 0;
    last_cpu_time_ = now;
    previous = last_cpu_seconds_;
  }
  // Processor seconds available in the interval: 2 seconds on 4 processors make 8, so a process
  // that used 2 of them shows 25 percent.
  const double capacity = elapsed * platform::ProcessorCount();
  // Filled afresh on each call, so processes that have ended drop out of the stored sample.
  std::map<uint32_t, double> sample;
  std::vector<ProcessViewRow> rows;
  rows.reserve(records.size());
  for (ProcessRecord& record : records) {
    ProcessViewRow row;
    // Follows the refusals of kill_process; an unknown path does not rule out ending the process.
    row.can_end =
        !RefusedPid(record.pid) && (record.path == kNoPath || !PathEqual(record.path, file_zuvo_));
    if (!IsSystemPid(record.pid)) {
      auto process = ProcessHandle::Open(record.pid, ProcessHandle::Access::kQueryLimited);
      if (auto usage = process ? process->Usage() : std::nullopt) {
        sample[record.pid] = usage->cpu_seconds;
        row.memory = usage->memory_bytes;
        auto it = previous.find(record.pid);
        if (it != previous.end() && capacity > 0) {
          // The clamp gives 0 when a reused id has a lower total than its predecessor, and caps
          // timing error at 100.
          row.cpu = std::clamp((usage->cpu_seconds - it->second) / capacity * 100, 0.0, 100.0);
        }
      }
    }
    // Moved only now, because the code above still reads the id and path.
    row.record = std::move(record);
    rows.push_back(std::move(row));
  }
  std::lock_guard lock(mutex_);
  last_cpu_seconds_ = std::move(sample);
  return rows;
}

std::vector<TrafficRecord> ProcessViews::get_traffic_list() {
  std::map<uint32_t, int64_t> conn_count;
  for (const ConnectionKey& key : get_connections_list()) ++conn_count[key.pid];

  double now = clock_();
  double elapsed;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> previous;
  {
    std::lock_guard lock(mutex_);
    elapsed = now - last_io_time_;
    // A clock that stood still or went back would give a division by zero or negative rates; one
    // second is assumed instead.
    if (elapsed <= 0) elapsed = 1;
    last_io_time_ = now;
    previous = last_io_counters_;
  }

  std::map<uint32_t, std::pair<uint64_t, uint64_t>> sample;
  std::vector<TrafficRecord> records;
  for (uint32_t pid : get_process_list_pids()) {
    TrafficRecord record{pid, "System", kNoPath};
    if (!IsSystemPid(pid)) {
      ExeInfo info = get_exe_info(pid);
      record.name = info.name.value_or("Unknown");
      if (info.path) record.path = *info.path;
    }
    if (auto process = ProcessHandle::Open(pid, ProcessHandle::Access::kQueryLimited)) {
      if (auto io = process->Io()) {
        // Stored even when the process is left out of the result, so that its next rate has a
        // base.
        sample[pid] = {io->read_bytes, io->write_bytes};
        auto it = previous.find(pid);
        if (it != previous.end()) {
          // Counters that went backwards (a reused id) give 0, not a wrap.
          double down = (static_cast<double>(io->read_bytes) - it->second.first) / elapsed;
          // Going from 1000 to 5000 bytes in 2 seconds gives 2000 per second.
          double up = (static_cast<double>(io->write_bytes) - it->second.second) / elapsed;
          record.down = static_cast<int64_t>(std::max(0.0, down));
          record.up = static_cast<int64_t>(std::max(0.0, up));
        }
      }
    }
    auto conn = conn_count.find(pid);
    record.conn = conn == conn_count.end() ? 0 : conn->second;
    // Rates under one byte per second were cut to 0 above, so without a connection such a process
    // is left out.
    if (record.conn > 0 || record.down > 0 || record.up > 0) records.push_back(std::move(record));
  }

  std::lock_guard lock(mutex_);
  last_io_counters_ = std::move(sample);
  return records;
}

}  // namespace zuvo::tools

#include "tools/process_views.h"

#include <algorithm>
#include <exception>

#include "core/clock.h"
#include "core/paths.h"
#include "platform/tcp_table.h"
#include "protect/process_identity.h"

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
    ProcessRecord record{entry.pid, entry.exe_name, kNoPath};
    if (!IsSystemPid(entry.pid)) {
      protect::ExeInfo info = protect::get_exe_info(entry.pid);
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

std::set<ConnectionKey> get_connections_list() {
  std::set<ConnectionKey> keys;
  auto rows = platform::ReadTcpTable();
  if (!rows) return keys;
  for (const platform::TcpRow& row : *rows) {
    keys.insert({row.owning_pid, row.remote_addr, row.remote_port});
  }
  return keys;
}

void to_json(Json& j, const ProcessRecord& r) {
  j = Json{{"pid", r.pid}, {"name", r.name}, {"path", PagePath(r.path)}};
}

void to_json(Json& j, const TrafficRecord& r) {
  j = Json{{"pid", r.pid},   {"name", r.name}, {"path", PagePath(r.path)},
           {"down", r.down}, {"up", r.up},     {"conn", r.conn}};
}

void to_json(Json& j, const ConnectionKey& k) {
  std::string address;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet) address += '.';
    address += std::to_string((k.remote_addr >> (8 * octet)) & 0xFF);
  }
  j = Json{{"pid", k.pid},
           {"remote_addr", k.remote_addr},
           {"remote_port", k.remote_port},
           {"address", address},
           {"port", platform::TcpPortFromRow(k.remote_port)}};
}

ProcessViews::ProcessViews(EventLog& log, std::string file_zuvo, Clock clock)
    : log_(log),
      file_zuvo_(std::move(file_zuvo)),
      clock_(clock ? std::move(clock) : Clock(NowSeconds)),
      last_io_time_(clock_()) {}

bool ProcessViews::kill_process(uint32_t pid) {
  try {
    auto process = ProcessHandle::Open(pid, ProcessHandle::Access::kAll);
    if (!process) return false;
    std::string image = protect::get_process_file(*process);
    if (!image.empty() && PathEqual(image, file_zuvo_)) return false;
    process->Terminate(0);
    return true;
  } catch (const std::exception& e) {
    log_.Write("WARN", "kill_process",
               LogFields{.detail = e.what(), .pid = pid, .operate = true, .success = false});
    return false;
  }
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
    if (elapsed <= 0) elapsed = 1;
    last_io_time_ = now;
    previous = last_io_counters_;
  }

  std::map<uint32_t, std::pair<uint64_t, uint64_t>> sample;
  std::vector<TrafficRecord> records;
  for (uint32_t pid : get_process_list_pids()) {
    TrafficRecord record{pid, "System", kNoPath};
    if (!IsSystemPid(pid)) {
      protect::ExeInfo info = protect::get_exe_info(pid);
      record.name = info.name.value_or("Unknown");
      if (info.path) record.path = *info.path;
    }
    if (auto process = ProcessHandle::Open(pid, ProcessHandle::Access::kQueryLimited)) {
      if (auto io = process->Io()) {
        sample[pid] = {io->read_bytes, io->write_bytes};
        auto it = previous.find(pid);
        if (it != previous.end()) {
          // Counters that went backwards (a reused id) give 0, not a wrap.
          double down = (static_cast<double>(io->read_bytes) - it->second.first) / elapsed;
          double up = (static_cast<double>(io->write_bytes) - it->second.second) / elapsed;
          record.down = static_cast<int64_t>(std::max(0.0, down));
          record.up = static_cast<int64_t>(std::max(0.0, up));
        }
      }
    }
    auto conn = conn_count.find(pid);
    record.conn = conn == conn_count.end() ? 0 : conn->second;
    if (record.conn > 0 || record.down > 0 || record.up > 0) records.push_back(std::move(record));
  }

  std::lock_guard lock(mutex_);
  last_io_counters_ = std::move(sample);
  return records;
}

}  // namespace zuvo::tools

// The process, connection and traffic views, and ending a process on
// request. Used by the page and by the scan, protection and tool parts that
// need process ids, images or connections.
#ifndef ZUVO_TOOLS_PROCESS_VIEWS_H_
#define ZUVO_TOOLS_PROCESS_VIEWS_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/event_log.h"
#include "core/json.h"
#include "platform/process.h"
#include "processes/connections.h"

namespace zuvo::tools {

inline constexpr char kNoPath[] = "None";

struct ProcessRecord {
  uint32_t pid = 0;
  std::string name;
  std::string path;  // kNoPath when the image cannot be resolved
};

// A process as the page's process view shows it.
struct ProcessViewRow {
  ProcessRecord record;
  // Share of all processors used since the previous look, 0 to 100;
  // nothing for a process seen for the first time or not readable.
  std::optional<double> cpu;
  std::optional<uint64_t> memory;  // bytes held in RAM now
  bool can_end = false;            // kill_process would not refuse it
};

// One TCP socket with its addresses (dotted texts), ports (numbers) and
// state in words; owner 0 when the system does not tell us.
struct SocketRecord {
  uint32_t pid = 0;
  std::string local_address;
  uint16_t local_port = 0;
  std::string remote_address;
  uint16_t remote_port = 0;
  std::string state;
};

struct TrafficRecord {
  uint32_t pid = 0;
  std::string name;
  std::string path;
  int64_t down = 0;  // bytes read per second since the previous sample
  int64_t up = 0;    // bytes written per second
  int64_t conn = 0;  // connection keys owned
};

// Ids 0 and 4 are the system's own (idle and kernel) on Windows.
bool IsSystemPid(uint32_t pid);

std::vector<platform::ProcessEntry> EnumProcesses();
std::vector<ProcessRecord> get_process_list();
std::set<uint32_t> get_process_list_pids();
// Every IPv4 TCP socket, one row each, in the table's order.
std::vector<SocketRecord> get_socket_list();

// The records as the page gets them (paths with "/").
void to_json(Json& j, const ProcessRecord& record);
void to_json(Json& j, const TrafficRecord& record);
void to_json(Json& j, const ProcessViewRow& row);
void to_json(Json& j, const SocketRecord& record);

class ProcessViews {
 public:
  using Clock = std::function<double()>;  // seconds, with fraction

  // `file_zuvo` is the program's own executable, which kill_process refuses
  // to end.
  ProcessViews(EventLog& log, std::string file_zuvo, Clock clock = nullptr);
  ProcessViews(const ProcessViews&) = delete;
  ProcessViews& operator=(const ProcessViews&) = delete;

  // True when the process was opened and its end requested. Never ends a
  // process started from the program's own file, the program itself, the
  // system's first process (init) or the system's own ids.
  bool kill_process(uint32_t pid);

  // The process list with processor and memory use and whether the page
  // may offer to end each one. Processor use is measured between calls.
  std::vector<ProcessViewRow> get_process_view();

  // One sampling step: rates since the previous call, for every process
  // with traffic or connections.
  std::vector<TrafficRecord> get_traffic_list();

 private:
  EventLog& log_;
  const std::string file_zuvo_;
  // Ids no request may end, whatever their image.
  bool RefusedPid(uint32_t pid) const;

  Clock clock_;
  std::mutex mutex_;  // guards the traffic sample; never held while the system is asked
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> last_io_counters_;  // under mutex_
  double last_io_time_;                                                 // under mutex_
  std::map<uint32_t, double> last_cpu_seconds_;                         // under mutex_
  double last_cpu_time_ = 0;                                            // under mutex_
};

}  // namespace zuvo::tools

#endif  // ZUVO_TOOLS_PROCESS_VIEWS_H_

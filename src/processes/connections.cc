#include "processes/connections.h"

#include <string>
#include <utility>

#include "platform/tcp_table.h"

namespace zuvo {

std::set<ConnectionKey> get_connections_list() {
  std::set<ConnectionKey> keys;
  auto rows = platform::ReadTcpTable();
  if (!rows) return keys;
  for (const platform::TcpRow& row : *rows) {
    keys.insert({row.owning_pid, row.remote_addr, row.remote_port});
  }
  return keys;
}

std::set<ConnectionKey> get_outgoing_connections() {
  std::set<ConnectionKey> keys;
  auto rows = platform::ReadTcpTable();
  if (!rows) return keys;
  // A connection this machine accepted sits on the address and port of a
  // listener (or on any address where the listener took them all). Ports
  // alone would also pass over a client whose ephemeral port happens to be
  // another address's listening port.
  std::set<std::pair<uint32_t, uint32_t>> listening;  // (address, port); address 0: all
  for (const platform::TcpRow& row : *rows) {
    if (platform::TcpStateName(row.state) == "listen") listening.insert({row.local_addr, row.local_port});
  }
  for (const platform::TcpRow& row : *rows) {
    std::string state = platform::TcpStateName(row.state);
    if (state != "syn_sent" && state != "established") continue;
    if (listening.count({row.local_addr, row.local_port}) || listening.count({0, row.local_port})) {
      continue;
    }
    keys.insert({row.owning_pid, row.remote_addr, row.remote_port});
  }
  return keys;
}

void to_json(Json& j, const ConnectionKey& k) {
  j = Json{{"pid", k.pid},
           {"remote_addr", k.remote_addr},
           {"remote_port", k.remote_port},
           {"address", platform::TcpAddressText(k.remote_addr)},
           {"port", platform::TcpPortFromRow(k.remote_port)}};
}

}  // namespace zuvo

#include "processes/connections.h"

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

void to_json(Json& j, const ConnectionKey& k) {
  j = Json{{"pid", k.pid},
           {"remote_addr", k.remote_addr},
           {"remote_port", k.remote_port},
           {"address", platform::TcpAddressText(k.remote_addr)},
           {"port", platform::TcpPortFromRow(k.remote_port)}};
}

}  // namespace zuvo

// The machine's IPv4 TCP connections as keys of their owning process, for
// the protections and views that look for new ones between two reads.
#ifndef ZUVO_PROCESSES_CONNECTIONS_H_
#define ZUVO_PROCESSES_CONNECTIONS_H_

#include <compare>
#include <cstdint>
#include <set>

#include "core/json.h"

namespace zuvo {

// (owning process, remote address, remote port) as the TCP table stores them.
struct ConnectionKey {
  uint32_t pid = 0;
  uint32_t remote_addr = 0;
  uint32_t remote_port = 0;
  auto operator<=>(const ConnectionKey&) const = default;
};

// Empty when the table cannot be read.
std::set<ConnectionKey> get_connections_list();

// With the address dotted and the port as a number beside the raw values.
void to_json(Json& j, const ConnectionKey& key);

}  // namespace zuvo

#endif  // ZUVO_PROCESSES_CONNECTIONS_H_

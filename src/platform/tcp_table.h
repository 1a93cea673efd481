// The machine's IPv4 TCP sockets with their owning processes.
#ifndef ZUVO_PLATFORM_TCP_TABLE_H_
#define ZUVO_PLATFORM_TCP_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::platform {

// One row as MIB_TCPROW_OWNER_PID stores it: addresses in network byte
// order (the first octet of the dotted form is the lowest byte), ports in
// network byte order in the low 16 bits.
struct TcpRow {
  uint32_t state = 0;
  uint32_t local_addr = 0;
  uint32_t local_port = 0;
  uint32_t remote_addr = 0;
  uint32_t remote_port = 0;
  uint32_t owning_pid = 0;
};

// Every IPv4 TCP socket, listening ones included. Windows asks
// GetExtendedTcpTable (TCP_TABLE_OWNER_PID_ALL); Linux reads /proc/net/tcp
// and finds each socket's owner through the /proc/<pid>/fd links, so
// sockets of processes we may not look into have owner 0. Nothing when the
// table cannot be read (also when it grew between the size query and the
// read on Windows).
std::optional<std::vector<TcpRow>> ReadTcpTable();

// The state of a row in portable words: "listen", "established",
// "syn_sent", "syn_received", "fin_wait1", "fin_wait2", "close_wait",
// "closing", "last_ack", "time_wait", "closed", or "" for a state the table
// does not name. (Windows and Linux number the states differently.)
std::string TcpStateName(uint32_t state);

// Port number <-> the network-order form of TcpRow.
constexpr uint32_t TcpPortToRow(uint16_t port) {
  return static_cast<uint32_t>(((port & 0xFFu) << 8) | (port >> 8));
}
constexpr uint16_t TcpPortFromRow(uint32_t row_port) {
  return static_cast<uint16_t>(((row_port & 0xFFu) << 8) | ((row_port >> 8) & 0xFFu));
}

// The dotted form of a TcpRow address: the value's lowest byte first.
inline std::string TcpAddressText(uint32_t row_addr) {
  std::string text;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet) text += '.';
    text += std::to_string((row_addr >> (8 * octet)) & 0xFF);
  }
  return text;
}

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_TCP_TABLE_H_

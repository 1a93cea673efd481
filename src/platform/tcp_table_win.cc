/*
 * Copies the system's IPv4 TCP table into portable rows and names its state numbers. winsock2.h
 * has to precede windows.h, which could otherwise bring in the older, conflicting winsock.h.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/tcp_table.h"

namespace zuvo::platform {

std::optional<std::vector<TcpRow>> ReadTcpTable() {
  DWORD size = 0;
  // With no buffer the call can only report the size needed, so ERROR_INSUFFICIENT_BUFFER is the
  // expected answer and anything else is a failure.
  if (GetExtendedTcpTable(nullptr, &size, TRUE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) !=
      ERROR_INSUFFICIENT_BUFFER) {
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(size);
  if (GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) !=
      NO_ERROR) {
    return std::nullopt;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  std::vector<TcpRow> rows;
  rows.reserve(table->dwNumEntries);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& r = table->table[i];
    rows.push_back(
        {r.dwState, r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort, r.dwOwningPid});
  }
  return rows;
}

std::string TcpStateName(uint32_t state) {
  // MIB_TCP_STATE: MIB_TCP_STATE_CLOSED (1) to MIB_TCP_STATE_DELETE_TCB (12).
  static const char* const kNames[] = {
      "",          "closed",     "listen",  "syn_sent", "syn_received", "established", "fin_wait1",
      "fin_wait2", "close_wait", "closing", "last_ack", "time_wait",    "closed"};
  // The number is the index: 2 gives "listen", while 0 and anything from 13 up give an empty name.
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "";
}

}  // namespace zuvo::platform

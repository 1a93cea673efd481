#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "platform/request_gate.h"
#include "platform/request_gate_os.h"

namespace zuvo::platform {

void RaiseDescriptorLimit() {}

namespace gate_os {
namespace {

// A connected pair of loopback sockets: WSAPoll waits on sockets only.
bool MakePair(SOCKET& a, SOCKET& b) {
  a = b = INVALID_SOCKET;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            listen(listener, 1) == 0;
  if (ok) {
    a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = a != INVALID_SOCKET &&
         connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (ok) {
    b = accept(listener, nullptr, nullptr);
    ok = b != INVALID_SOCKET;
  }
  closesocket(listener);
  if (!ok) {
    if (a != INVALID_SOCKET) closesocket(a);
    if (b != INVALID_SOCKET) closesocket(b);
    a = b = INVALID_SOCKET;
    return false;
  }
  u_long nonblocking = 1;
  ioctlsocket(b, FIONBIO, &nonblocking);
  return true;
}

}  // namespace

Waker::Waker() {
  SOCKET writer, reader;
  MakePair(writer, reader);
  peer_ = static_cast<Socket>(writer);
  handle_ = static_cast<Socket>(reader);
}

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

void Close(Socket socket) {
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  closesocket(static_cast<SOCKET>(socket));
}

}  // namespace gate_os
}  // namespace zuvo::platform

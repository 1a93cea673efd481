// A Unix datagram socket bound at a path of the test's own: it stands in for
// journald or syslog. Linux only.
#ifndef ZUVO_TESTS_SUPPORT_BOUND_DATAGRAM_SOCKET_H_
#define ZUVO_TESTS_SUPPORT_BOUND_DATAGRAM_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace zuvo::testing {

class BoundDatagramSocket {
 public:
  explicit BoundDatagramSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval wait{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~BoundDatagramSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  std::string Receive() {
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_BOUND_DATAGRAM_SOCKET_H_

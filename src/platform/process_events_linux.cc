#include "platform/process_events.h"
#include "platform/scoped_fd_linux.h"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvo::platform {
namespace {

// One connector message with room for a 32-bit operation or a process event.
constexpr size_t kHeader = NLMSG_LENGTH(sizeof(cn_msg));

bool SendOp(int fd, proc_cn_mcast_op op) {
  alignas(nlmsghdr) char buf[NLMSG_SPACE(sizeof(cn_msg) + sizeof(op))] = {};
  auto* nl = reinterpret_cast<nlmsghdr*>(buf);
  nl->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(op));
  nl->nlmsg_type = NLMSG_DONE;
  nl->nlmsg_pid = 0;
  auto* cn = reinterpret_cast<cn_msg*>(NLMSG_DATA(nl));
  cn->id.idx = CN_IDX_PROC;
  cn->id.val = CN_VAL_PROC;
  cn->len = sizeof(op);
  std::memcpy(cn->data, &op, sizeof(op));
  return send(fd, buf, nl->nlmsg_len, 0) == static_cast<ssize_t>(nl->nlmsg_len);
}

class ConnectorEvents : public ProcessEvents {
 public:
  explicit ConnectorEvents(ScopedFd fd) : fd_(std::move(fd)) {}
  ~ConnectorEvents() override {
    // The kernel counts listeners; leave its count as we found it (before
    // the socket closes, with the members).
    SendOp(fd_.get(), PROC_CN_MCAST_IGNORE);
  }

  std::vector<uint32_t> Wait(std::chrono::milliseconds timeout) override {
    std::vector<uint32_t> pids;
    bool ack = false;
    Read(timeout, &pids, &ack);
    return pids;
  }

  // Reads what is queued, waiting up to `timeout` for the first message.
  // `ack` is set when the answer to our listen request came.
  void Read(std::chrono::milliseconds timeout, std::vector<uint32_t>* pids, bool* ack) {
    pollfd p{fd_.get(), POLLIN, 0};
    int wait_ms = static_cast<int>(timeout.count());
    for (;;) {
      int ready = poll(&p, 1, wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      wait_ms = 0;  // drain what is queued, then return
      alignas(nlmsghdr) char buf[8192];
      ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) {
        // ENOBUFS: the kernel dropped events; the poll finds those.
        if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
        return;
      }
      auto* nl = reinterpret_cast<nlmsghdr*>(buf);
      for (size_t left = static_cast<size_t>(n); NLMSG_OK(nl, left); nl = NLMSG_NEXT(nl, left)) {
        if (nl->nlmsg_type != NLMSG_DONE || nl->nlmsg_len < kHeader + sizeof(proc_event)) {
          continue;
        }
        auto* cn = reinterpret_cast<cn_msg*>(NLMSG_DATA(nl));
        if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC) continue;
        proc_event ev;
        std::memcpy(&ev, cn->data, sizeof ev);
        if (ev.what == proc_event::PROC_EVENT_EXEC) {
          pids->push_back(static_cast<uint32_t>(ev.event_data.exec.process_tgid));
        } else if (ev.what == proc_event::PROC_EVENT_NONE) {
          *ack = true;
        }
      }
    }
  }

 private:
  ScopedFd fd_;
};

}  // namespace

std::unique_ptr<ProcessEvents> ProcessEvents::Open(std::string* error) {
  auto fail = [&](const char* what) -> std::unique_ptr<ProcessEvents> {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return nullptr;
  };
  ScopedFd fd(socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!fd) return fail("netlink socket");
  // Bursts of starts queue here rather than being dropped.
  int size = 4 << 20;
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = CN_IDX_PROC;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail("netlink bind");
  }
  int socket_fd = fd.get();
  auto events = std::make_unique<ConnectorEvents>(std::move(fd));
  if (!SendOp(socket_fd, PROC_CN_MCAST_LISTEN)) return fail("connector listen");
  // The kernel answers the request with an acknowledgement; where the
  // connector does not reach us (another network or user namespace) nothing
  // comes, and the events would not either.
  std::vector<uint32_t> early;
  bool ack = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!ack && std::chrono::steady_clock::now() < deadline) {
    events->Read(std::chrono::milliseconds(100), &early, &ack);
  }
  if (!ack) {
    errno = ETIMEDOUT;
    return fail("connector acknowledgement");
  }
  return events;
}

}  // namespace zuvo::platform

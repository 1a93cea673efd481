#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/environment.h"
#include "platform/scoped_fd_linux.h"
#include "platform/system_log.h"

namespace zuvo::platform {
namespace {

constexpr char kIdentifier[] = "zuvo";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr char kSyslogSocket[] = "/dev/log";

std::string Rfc3339Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char full[80];
  std::snprintf(full, sizeof full, "%s.%06lldZ", text, static_cast<long long>(micros));
  return full;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

class DatagramLog final : public SystemLog {
 public:
  DatagramLog(ScopedFd socket, sockaddr_un address, bool journal)
      : socket_(std::move(socket)), address_(address), journal_(journal), host_(HostName()) {}

  bool Send(const SystemLogRecord& record) override {
    std::string datagram = journal_ ? JournalDatagram(record, kIdentifier)
                                    : Rfc5424Line(record, kIdentifier, host_, Rfc3339Now(),
                                                  static_cast<int>(getpid()));
    // Never waits for the log's reader: a reader that is itself waiting for
    // one of our verdicts would otherwise stall both.
    ssize_t sent = sendto(socket_.get(), datagram.data(), datagram.size(),
                          MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
                          sizeof address_);
    return sent == static_cast<ssize_t>(datagram.size());
  }
  std::string kind() const override { return journal_ ? "journald" : "syslog"; }

 private:
  ScopedFd socket_;
  sockaddr_un address_;
  const bool journal_;
  const std::string host_;
};

std::unique_ptr<SystemLog> OpenDatagram(const std::string& path, bool journal) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
  if (access(path.c_str(), W_OK) != 0) return nullptr;
  ScopedFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return nullptr;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return std::make_unique<DatagramLog>(std::move(socket), address, journal);
}

}  // namespace

std::unique_ptr<SystemLog> OpenSystemLog() {
  std::string journal = GetEnv("ZUVO_TEST_JOURNAL_SOCKET").value_or(kJournalSocket);
  std::string syslog = GetEnv("ZUVO_TEST_SYSLOG_SOCKET").value_or(kSyslogSocket);
  if (auto log = OpenDatagram(journal, true)) return log;
  return OpenDatagram(syslog, false);
}

}  // namespace zuvo::platform

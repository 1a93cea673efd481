/*
 * Wraps one fanotify group whose kind fixes its class, its mark mask and how its events are read.
 * Open creates the group, Mark adds paths to it, and Read turns the queued bytes into events that
 * own their descriptors. For a gate, the descriptor number from Read goes back through Answer to
 * release the waiting open.
 */
#include "platform/open_events_linux.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuvo::platform {
namespace {

// A notice's pidfd, from the information records after its metadata.
int PidfdOf(const fanotify_event_metadata& event) {
  const char* base = reinterpret_cast<const char*>(&event);
  int pidfd = -1;
  for (size_t at = event.metadata_len;
       at + sizeof(fanotify_event_info_header) <= event.event_len;) {
    const auto* info = reinterpret_cast<const fanotify_event_info_header*>(base + at);
    // A zero length would leave the offset unchanged and loop forever.
    if (info->len == 0) break;
    if (info->info_type == FAN_EVENT_INFO_TYPE_PIDFD) {
      pidfd = reinterpret_cast<const fanotify_event_info_pidfd*>(info)->pidfd;
    }
    at += info->len;
  }
  return pidfd;
}

}  // namespace

std::unique_ptr<OpenEventGroup> OpenEventGroup::Open(Kind kind, std::string* error) {
  // Permission events need the content class; the notification class can only report opens
  // afterwards.
  unsigned flags =
      kind == Kind::kGate ? FAN_CLASS_CONTENT | FAN_REPORT_TID : FAN_CLASS_NOTIF | FAN_REPORT_PIDFD;
  ScopedFd fd(
      fanotify_init(flags | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
  if (!fd) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<OpenEventGroup>(new OpenEventGroup(kind, std::move(fd)));
}

bool OpenEventGroup::Mark(const std::string& path, std::string* error) {
  // Without FAN_EVENT_ON_CHILD a folder's mark would report opens of the folder itself, not of its
  // files.
  uint64_t mask = kind_ == Kind::kGate ? FAN_OPEN_PERM : FAN_OPEN | FAN_EVENT_ON_CHILD;
  if (fanotify_mark(fd_.get(), FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

bool OpenEventGroup::Read(std::vector<OpenEvent>* events) {
  alignas(fanotify_event_metadata) char buffer[16384];
  // A gate's events are bare 24-byte metadata, so 8192 bytes bound one read to 341 held opens and
  // as many new descriptors.
  ssize_t n = read(fd_.get(), buffer, kind_ == Kind::kGate ? 8192 : sizeof buffer);
  if (n <= 0) return false;
  auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
  for (; FAN_EVENT_OK(event, n); event = FAN_EVENT_NEXT(event, n)) {
    if (event->vers != FANOTIFY_METADATA_VERSION) continue;
    OpenEvent open;
    open.file.reset(event->fd);
    if (kind_ == Kind::kNotices) open.pidfd.reset(PidfdOf(*event));
    open.pid = event->pid;
    if (open.file) events->push_back(std::move(open));
  }
  return true;
}

bool OpenEventGroup::Answer(int file, bool allow) {
  fanotify_response response{file, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
  // A failed write's -1 converts to the largest size_t, so it compares unequal and gives false.
  return write(fd_.get(), &response, sizeof response) == sizeof response;
}

}  // namespace zuvo::platform

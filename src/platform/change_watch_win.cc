#include <windows.h>

#include "platform/change_watch.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

constexpr DWORD kBufferBytes = 256 * 1024;
// FILE_NAME, DIR_NAME, ATTRIBUTES, SIZE and LAST_WRITE.
constexpr DWORD kFilter = 0x1F;

// The system keeps changes for a handle only from its first read on, so
// the first read is issued when the watch opens: overlapped, so that
// changes made before the first wait are held too, and so that Close ends
// a wait by an event rather than by racing a cancel against the call.
class DirectoryWatch : public ChangeWatch {
 public:
  DirectoryWatch(ScopedHandle dir, ScopedHandle io_event, ScopedHandle stop_event)
      : dir_(std::move(dir)),
        io_event_(std::move(io_event)),
        stop_event_(std::move(stop_event)),
        buffer_(kBufferBytes) {}
  // A read still issued ends before the handles close and the buffer goes.
  ~DirectoryWatch() override {
    if (pending_) {
      CancelIoEx(dir_.get(), &overlapped_);
      DWORD bytes = 0;
      GetOverlappedResult(dir_.get(), &overlapped_, &bytes, TRUE);
    }
  }

  bool Issue() {
    overlapped_ = {};
    overlapped_.hEvent = io_event_.get();
    pending_ = ReadDirectoryChangesW(dir_.get(), buffer_.data(), kBufferBytes, TRUE, kFilter,
                                     nullptr, &overlapped_, nullptr) != 0;
    return pending_;
  }

  using ChangeWatch::Next;
  Wait Next(std::vector<ChangeRecord>* out, std::chrono::milliseconds wait) override {
    if (!pending_ && !Issue()) return Stopped() ? Wait::kClosed : Wait::kOverflow;
    HANDLE events[2] = {stop_event_.get(), io_event_.get()};
    DWORD limit = wait < std::chrono::milliseconds(0) ? INFINITE : static_cast<DWORD>(wait.count());
    DWORD which = WaitForMultipleObjects(2, events, FALSE, limit);
    // The read stays issued: the next wait takes it up.
    if (which == WAIT_TIMEOUT) return Wait::kQuiet;
    if (which != WAIT_OBJECT_0 + 1) return Wait::kClosed;
    DWORD bytes = 0;
    BOOL ok = GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE);
    pending_ = false;
    if (Stopped()) return Wait::kClosed;
    // No bytes: more changed than the system could hold (ERROR_NOTIFY_ENUM_DIR).
    if (!ok || bytes == 0) return Wait::kOverflow;
    bool whole = ParseChangeRecords(buffer_.data(), bytes, out);
    Issue();  // a failure shows at the next wait
    return whole ? Wait::kChanges : Wait::kOverflow;
  }

  void Close() override { SetEvent(stop_event_.get()); }

  std::string source() const override { return "ReadDirectoryChangesW"; }

 private:
  bool Stopped() const { return WaitForSingleObject(stop_event_.get(), 0) == WAIT_OBJECT_0; }

  ScopedHandle dir_;
  ScopedHandle io_event_;
  ScopedHandle stop_event_;
  std::vector<uint8_t> buffer_;
  OVERLAPPED overlapped_ = {};
  bool pending_ = false;
};

}  // namespace

std::unique_ptr<ChangeWatch> ChangeWatch::Open(const std::string& folder,
                                               const ChangeWatchOptions& /*options*/,
                                               std::string* error) {
  ScopedHandle dir(CreateFileW(ExtendedPath(folder).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                               nullptr));
  if (!dir) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  ScopedHandle io_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  bool events = io_event && stop_event;
  auto watch =
      std::make_unique<DirectoryWatch>(std::move(dir), std::move(io_event), std::move(stop_event));
  if (!events || !watch->Issue()) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  return watch;
}

}  // namespace zuvo::platform

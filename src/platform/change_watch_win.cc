#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/change_watch.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

constexpr DWORD kBufferBytes = 256 * 1024;
// FILE_NAME, DIR_NAME, ATTRIBUTES, SIZE and LAST_WRITE.
constexpr DWORD kFilter = 0x1F;

class DirectoryWatch : public ChangeWatch {
 public:
  explicit DirectoryWatch(HANDLE dir) : dir_(dir), buffer_(kBufferBytes) {}
  ~DirectoryWatch() override { CloseDir(); }

  Wait Next(std::vector<ChangeRecord>* out) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Wait::kClosed;
      waiter_ = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    }
    DWORD bytes = 0;
    BOOL ok = ReadDirectoryChangesW(dir_, buffer_.data(), kBufferBytes, TRUE, kFilter, &bytes,
                                    nullptr, nullptr);
    std::lock_guard lock(mutex_);
    if (waiter_) CloseHandle(waiter_);
    waiter_ = nullptr;
    if (closed_) return Wait::kClosed;
    // No bytes means the system's own buffer overflowed (ERROR_NOTIFY_ENUM_DIR).
    if (!ok || bytes == 0) return Wait::kOverflow;
    if (!ParseChangeRecords(buffer_.data(), bytes, out)) return Wait::kOverflow;
    return Wait::kChanges;
  }

  void Close() override {
    // Called again by a stopping owner until the wait has ended: a cancel
    // that came just before the call began missed it.
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Ends the pending wait: a synchronous call is cancelled on its thread,
    // and closing the handle ends it where cancelling is not honoured.
    if (waiter_) CancelSynchronousIo(waiter_);
    CancelIoEx(dir_, nullptr);
  }

  std::string source() const override { return "ReadDirectoryChangesW"; }

 private:
  void CloseDir() {
    if (dir_ != INVALID_HANDLE_VALUE) CloseHandle(dir_);
    dir_ = INVALID_HANDLE_VALUE;
  }

  HANDLE dir_;
  std::vector<uint8_t> buffer_;
  std::mutex mutex_;
  bool closed_ = false;
  HANDLE waiter_ = nullptr;  // the thread in Next, while it waits
};

}  // namespace

std::unique_ptr<ChangeWatch> ChangeWatch::Open(const std::string& folder,
                                               const ChangeWatchOptions& /*options*/,
                                               std::string* error) {
  HANDLE dir = CreateFileW(ExtendedPath(folder).c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  return std::make_unique<DirectoryWatch>(dir);
}

}  // namespace zuvo::platform

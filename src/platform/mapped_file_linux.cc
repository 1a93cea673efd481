#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/directory_linux.h"
#include "platform/mapped_file.h"
#include "platform/scoped_fd_linux.h"

namespace zuvo::platform {
namespace {

// A read of a mapped page past the end of a file that has shrunk since it
// was mapped raises SIGBUS. Scans map files that other programs may truncate
// at any moment, so such a fault inside one of our mappings gets a page of
// zeros there (the file reads as if cut short) instead of ending the process.
// Everything the handler touches is a lock-free atomic set up beforehand.
constexpr size_t kGuardSlots = 256;  // mappings open at once; more go unguarded

struct GuardSlot {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> begin{0};  // 0: not in use
  std::atomic<uintptr_t> end{0};
};

GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous_bus_action;
uintptr_t g_page_size = 4096;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardSlot& slot : g_slots) {
    const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) {
      continue;
    }
    void* page = reinterpret_cast<void*>(address & ~(g_page_size - 1));
    if (mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      return;  // the read is retried and finds zeros
    }
    break;
  }
  // Not one of ours: whatever would have happened without us.
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal_number, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal_number);
  } else {
    signal(SIGBUS, SIG_DFL);  // the fault repeats and ends the process as usual
  }
}

void InstallBusGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous_bus_action);
  });
}

// The slot guarding [begin, end), or nullptr when all are taken.
GuardSlot* Guard(const void* data, size_t size) {
  InstallBusGuard();
  for (GuardSlot& slot : g_slots) {
    bool expected = false;
    if (!slot.taken.compare_exchange_strong(expected, true)) continue;
    slot.end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
    slot.begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
    return &slot;
  }
  return nullptr;
}

void Unguard(GuardSlot* slot) {
  if (!slot) return;
  slot->begin.store(0, std::memory_order_release);
  slot->end.store(0, std::memory_order_release);
  slot->taken.store(false, std::memory_order_release);
}

}  // namespace

struct MappedFile::Handles {
  GuardSlot* guard = nullptr;
};

MappedFile::MappedFile(const uint8_t* data, size_t size, std::unique_ptr<Handles> handles)
    : data_(data), size_(size), handles_(std::move(handles)) {}

std::unique_ptr<MappedFile> MappedFile::Open(std::string_view path, uint64_t max_size,
                                             std::string* error) {
  std::string name(path);
  auto fail = [&](const char* what) -> std::unique_ptr<MappedFile> {
    if (error) *error = std::string(what) + " " + name + ": " + std::strerror(errno);
    return nullptr;
  };
  ScopedFd fd(OpenAnyLength(name, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("cannot open");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == 0) errno = EINVAL;
    return fail("not a regular file");  // read before `fd` closes
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0 || size > max_size) {
    if (error) *error = "size out of range: " + name;
    return nullptr;
  }
  void* addr = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd.get(), 0);
  int saved = errno;
  fd.reset();  // the mapping keeps its own reference
  if (addr == MAP_FAILED) {
    errno = saved;
    return fail("cannot map");
  }
  // Large files are read front to back; small ones are not worth the call.
  if (size >= (1u << 20)) madvise(addr, static_cast<size_t>(size), MADV_SEQUENTIAL);
  auto handles = std::make_unique<Handles>();
  handles->guard = Guard(addr, static_cast<size_t>(size));
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const uint8_t*>(addr),
                                                    static_cast<size_t>(size), std::move(handles)));
}

MappedFile::~MappedFile() {
  Unguard(handles_->guard);
  munmap(const_cast<uint8_t*>(data_), size_);
}

void MappedFile::Release(size_t offset, size_t length) const {
  if (offset >= size_) return;
  if (length > size_ - offset) length = size_ - offset;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages inside the range; the mapping itself is page aligned.
  size_t begin = (offset + page - 1) / page * page;
  size_t end = offset + length == size_ ? size_ : (offset + length) / page * page;
  if (end <= begin) return;
  madvise(const_cast<uint8_t*>(data_) + begin, end - begin, MADV_DONTNEED);
}

}  // namespace zuvo::platform

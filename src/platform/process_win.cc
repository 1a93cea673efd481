#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>

#include "platform/process.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

// Counted in wchar_t units, not bytes. An image path that does not fit makes its query fail rather
// than come back cut.
constexpr DWORD kTextUnits = 1024;

// Where the command line sits: the process parameters pointer in the PEB
// and the UNICODE_STRING in the parameters, by pointer size.
constexpr uintptr_t kPebParametersOffset = sizeof(void*) == 8 ? 0x20 : 0x10;
constexpr uintptr_t kParametersCommandLineOffset = sizeof(void*) == 8 ? 0x70 : 0x40;
// Where the walk in ImageMappings stops: 47 address bits in a 64-bit build, 2 GB in a 32-bit one.
constexpr uintptr_t kUserSpaceLimit = sizeof(void*) == 8 ? 0x7FFFFFFFFFFFull : 0x7FFFFFFFull;

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// The lookup runs once and its result is kept, null included. Each Windows process has ntdll
// loaded, so there is no module to load or free.
NtQueryInformationProcessFn NtQuery() {
  static NtQueryInformationProcessFn fn = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<NtQueryInformationProcessFn>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
                 : nullptr;
  }();
  return fn;
}

using NtProcessControlFn = LONG(NTAPI*)(HANDLE);

// NtSuspendProcess / NtResumeProcess: exported by ntdll, declared nowhere.
NtProcessControlFn NtProcessControl(const char* name) {
  // Nothing is cached here; Suspend and Resume each keep their own result in a static. Null means
  // the export was not found.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<NtProcessControlFn>(
                     reinterpret_cast<void*>(GetProcAddress(ntdll, name)))
               : nullptr;
}

// A short read counts as failure, so callers do not go on with a half-filled pointer or text.
// `address` belongs to the other process and must not be dereferenced here.
bool ReadRemote(HANDLE h, uintptr_t address, void* out, size_t size) {
  SIZE_T read = 0;
  return ReadProcessMemory(h, reinterpret_cast<LPCVOID>(address), out, size, &read) && read == size;
}

class WinProcessHandle final : public ProcessHandle {
 public:
  WinProcessHandle(uint32_t pid, ScopedHandle h) : pid_(pid), h_(std::move(h)) {}

  uint32_t pid() const override { return pid_; }

  std::optional<std::string> ImagePath() override {
    wchar_t buffer[kTextUnits];
    DWORD size = kTextUnits;
    if (!QueryFullProcessImageNameW(h_.get(), 0, buffer, &size)) return std::nullopt;
    return Narrow(std::wstring_view(buffer, size));
  }

  std::optional<std::string> ImageFileName() override {
    wchar_t buffer[kTextUnits];
    DWORD n = GetProcessImageFileNameW(h_.get(), buffer, kTextUnits);
    if (n == 0) return std::nullopt;
    return Narrow(std::wstring_view(buffer, n));
  }

  std::optional<std::string> WorkingFolder() override { return std::nullopt; }
  std::optional<std::string> ImageReopenPath() override { return std::nullopt; }

  std::string CommandLine() override {
    auto query = NtQuery();
    if (!query) return {};
    PROCESS_BASIC_INFORMATION info{};
    if (query(h_.get(), 0 /* ProcessBasicInformation */, &info, sizeof info, nullptr) != 0)
      return {};
    uintptr_t params = 0;
    auto peb = reinterpret_cast<uintptr_t>(info.PebBaseAddress);
    if (!peb || !ReadRemote(h_.get(), peb + kPebParametersOffset, &params, sizeof params) ||
        !params) {
      return {};
    }
    struct {
      USHORT length;
      USHORT maximum_length;
      uintptr_t buffer;
    } text{};
    static_assert(sizeof(text) == sizeof(UNICODE_STRING));
    if (!ReadRemote(h_.get(), params + kParametersCommandLineOffset, &text, sizeof text) ||
        !text.buffer || text.length == 0) {
      return {};
    }
    std::wstring line(text.length / 2, L'\0');
    if (!ReadRemote(h_.get(), text.buffer, line.data(), line.size() * sizeof(wchar_t))) return {};
    return Narrow(line);
  }

  std::vector<std::string> ImageMappings() override {
    std::vector<std::string> names;
    uintptr_t address = 0;
    MEMORY_BASIC_INFORMATION region{};
    while (address < kUserSpaceLimit &&
           VirtualQueryEx(h_.get(), reinterpret_cast<LPCVOID>(address), &region, sizeof region)) {
      if (region.State == MEM_COMMIT && region.Type == MEM_IMAGE) {
        wchar_t buffer[kTextUnits];
        DWORD n = GetMappedFileNameW(h_.get(), region.BaseAddress, buffer, kTextUnits);
        if (n > 0) {
          std::string name = Narrow(std::wstring_view(buffer, n));
          if (names.empty() || names.back() != name) names.push_back(std::move(name));
        }
      }
      if (region.RegionSize == 0) break;
      address = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return names;
  }

  std::optional<IoCounters> Io() override {
    IO_COUNTERS counters{};
    if (!GetProcessIoCounters(h_.get(), &counters)) return std::nullopt;
    return IoCounters{counters.ReadTransferCount, counters.WriteTransferCount};
  }

  std::optional<ProcessUsage> Usage() override {
    FILETIME created{}, exited{}, kernel{}, user{};
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (!GetProcessTimes(h_.get(), &created, &exited, &kernel, &user) ||
        !GetProcessMemoryInfo(h_.get(), &memory, sizeof memory)) {
      return std::nullopt;
    }
    auto ticks = [](const FILETIME& t) {  // 100-nanosecond units
      return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    ProcessUsage usage;
    usage.cpu_seconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
    usage.memory_bytes = memory.WorkingSetSize;
    return usage;
  }

  bool Terminate(uint32_t exit_code, std::string* error) override {
    if (TerminateProcess(h_.get(), exit_code)) return true;
    if (error) *error = LastErrorText();
    return false;
  }

  bool Suspend() override {
    static NtProcessControlFn suspend = NtProcessControl("NtSuspendProcess");
    return suspend && suspend(h_.get()) == 0;
  }
  bool Resume() override {
    static NtProcessControlFn resume = NtProcessControl("NtResumeProcess");
    return resume && resume(h_.get()) == 0;
  }

 private:
  uint32_t pid_;
  ScopedHandle h_;
};

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> entries;
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok;
       ok = Process32NextW(snapshot.get(), &entry)) {
    entries.push_back({entry.th32ProcessID, Narrow(entry.szExeFile)});
  }
  return entries;
}

uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

unsigned ProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // At least 1, so the count can be used as a divisor.
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::optional<uint32_t> ParentProcessId(uint32_t pid) {
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok;
       ok = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  }
  return std::nullopt;
}

std::unique_ptr<ProcessHandle> ProcessHandle::Adopt(int) {
  return nullptr;
}

std::unique_ptr<ProcessHandle> ProcessHandle::Open(uint32_t pid, Access access,
                                                   std::string* error) {
  DWORD rights = access == Access::kQueryLimited  ? PROCESS_QUERY_LIMITED_INFORMATION
                 : access == Access::kQueryMemory ? PROCESS_QUERY_INFORMATION | PROCESS_VM_READ
                                                  : 0x1F0FFF;
  ScopedHandle h(OpenProcess(rights, FALSE, pid));
  if (!h) {
    if (error) *error = LastErrorText();
    return nullptr;
  }
  return std::make_unique<WinProcessHandle>(pid, std::move(h));
}

std::optional<std::string> DriveDeviceName(char drive_letter) {
  // 'C' becomes "C:", without the trailing backslash that QueryDosDeviceW would reject.
  wchar_t name[3] = {static_cast<wchar_t>(drive_letter), L':', 0};
  wchar_t buffer[kTextUnits];
  if (!QueryDosDeviceW(name, buffer, kTextUnits)) return std::nullopt;
  // The answer is a list of names ending in two NULs; the first one counts.
  return Narrow(std::wstring_view(buffer, wcsnlen(buffer, kTextUnits)));
}

bool ProcessMayRead(uint32_t, std::string_view) {
  return true;
}

}  // namespace zuvo::platform

#include <windows.h>

#include <fltuser.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/command.h"
#include "platform/dynamic_library.h"
#include "platform/filesystem.h"
#include "platform/filter_driver.h"
#include "platform/registry.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

// Serves both as the DefaultInstance value and as the name of the key holding the altitude; the
// two must match for the filter manager to find the instance.
constexpr char kInstanceName[] = "ZUVO Instance";
constexpr char kAltitude[] = "320000";

// fltlib is loaded when first needed: a system without the filter manager
// still runs the program, with this protection unavailable.
struct FltLib {
  using Connect = HRESULT(WINAPI*)(LPCWSTR, DWORD, LPCVOID, WORD, LPSECURITY_ATTRIBUTES, HANDLE*);
  using Get = HRESULT(WINAPI*)(HANDLE, PFILTER_MESSAGE_HEADER, DWORD, LPOVERLAPPED);
  using Send = HRESULT(WINAPI*)(HANDLE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD);
  // Keeps the library loaded; the three pointers below are valid only as long as it is.
  std::unique_ptr<DynamicLibrary> library;
  Connect connect = nullptr;
  Get get = nullptr;
  Send send = nullptr;
  std::string error;
};

const FltLib& Fltlib() {
  // Initialised once, even when several threads arrive together. It is never deleted, so ports
  // closed late in shutdown can still use it. A failed load is remembered as well: later calls get
  // the same error without another try.
  static const FltLib* lib = [] {
    auto* l = new FltLib;
    l->library = DynamicLibrary::Open("fltlib.dll", &l->error);
    if (l->library) {
      l->connect =
          reinterpret_cast<FltLib::Connect>(l->library->Symbol("FilterConnectCommunicationPort"));
      l->get = reinterpret_cast<FltLib::Get>(l->library->Symbol("FilterGetMessage"));
      l->send = reinterpret_cast<FltLib::Send>(l->library->Symbol("FilterSendMessage"));
      if (!l->connect || !l->get || !l->send) l->error = "fltlib.dll lacks the port functions";
    }
    return l;
  }();
  return *lib;
}

// A service command that hangs (seen under Wine) must not hold the caller,
// which may be the program's shutdown.
constexpr std::chrono::seconds kScTimeLimit{30};

CommandResult Sc(std::vector<std::string> args) {
  args.insert(args.begin(), "sc");
  return RunCommandWithin(args, kScTimeLimit);
}

std::string ServiceKey(const FilterService& service) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + service.name;
}

}  // namespace

std::string FilterPidFile(const FilterService&) {
  return {};
}

std::string FilterSocketPath(const FilterService&) {
  return {};
}

std::string FilterFlagRecord(const FilterService&) {
  return {};
}

bool InstallFilterService(const FilterService& service, std::string* error) {
  if (!IsRegularFile(service.driver_file)) {
    if (error) *error = "the driver file is missing: " + service.driver_file;
    return false;
  }
  // sc takes each option's value as the argument after "name=". Results are
  // not tested: the service may exist already; the query decides.
  Sc({"create", service.name, "binPath=", service.driver_file, "type=", "kernel", "start=",
      "demand", "error=", "normal", "depend=", "FltMgr", "group=", "FSFilter Activity Monitor"});
  std::unique_ptr<Registry> registry = OpenSystemRegistry({});
  std::string instances = ServiceKey(service) + "\\Instances";
  std::string instance = instances + "\\" + kInstanceName;
  // The instance values must be in place before the start, because the filter manager looks them
  // up when the driver attaches.
  registry->Write(RegRoot::kLocalMachine, instances, "DefaultInstance",
                  RegValue{RegType::kSz, std::string(kInstanceName)});
  registry->Write(RegRoot::kLocalMachine, instance, "Altitude",
                  RegValue{RegType::kSz, std::string(kAltitude)});
  registry->Write(RegRoot::kLocalMachine, instance, "Flags",
                  RegValue{RegType::kDword, uint64_t{0}});
  // The start may report an error merely because the driver runs already. So the query decides,
  // and this output only serves the message if the query fails.
  CommandResult start = Sc({"start", service.name});
  if (FilterServiceRunning(service)) return true;
  if (error) {
    *error = !start.started ? "cannot run sc: " + start.error
                            : "the driver service does not report RUNNING: " + start.output;
  }
  return false;
}

bool FilterServiceRunning(const FilterService& service) {
  CommandResult r = Sc({"query", service.name});
  return r.started && r.output.find("RUNNING") != std::string::npos;
}

// A kernel service is never stopped by a signal: it runs or it is gone.
FilterState QueryFilterState(const FilterService& service) {
  return FilterServiceRunning(service) ? FilterState::kRunning : FilterState::kGone;
}

bool RemoveFilterService(const FilterService& service, std::string* error) {
  CommandResult stop = Sc({"stop", service.name});
  // Only a tool that could not be run ends the removal here. A refused stop, as for a service that
  // is not running, goes on to the query and the delete.
  if (!stop.started) {
    if (error) *error = "cannot run sc: " + stop.error;
    return false;
  }
  // Five queries with 0.1 s between them give the 0.5 s; the time sc itself takes comes on top. A
  // query that cannot run ends the wait too, as more tries would tell nothing.
  for (int i = 0; i < 5; ++i) {
    // Output and error come together here, so "FAILED" is looked for in both.
    CommandResult q = Sc({"query", service.name});
    if (!q.started || q.output.find("STOPPED") != std::string::npos ||
        q.output.find("FAILED") != std::string::npos ||
        q.output.find("1060") != std::string::npos) {
      break;
    }
    Sleep(100);
  }
  // Also sent when the wait ran out: Windows then marks the service for deletion and drops it once
  // it has stopped and its handles are closed.
  Sc({"delete", service.name});
  return true;
}

namespace {

class FltPort : public FilterPort {
 public:
  explicit FltPort(HANDLE port) : port_(port) {}
  ~FltPort() override { Close(); }

  bool Receive(uint8_t* buffer, size_t size, HandedProcess* process) override {
    if (process) *process = {};
    HANDLE port = port_.load();
    if (!port) return false;
    HRESULT hr = Fltlib().get(port, reinterpret_cast<PFILTER_MESSAGE_HEADER>(buffer),
                              static_cast<DWORD>(size), nullptr);
    return hr == S_OK && port_.load();
  }

  bool Send(const uint8_t* data, size_t size) override {
    HANDLE port = port_.load();
    if (!port) return false;
    DWORD returned = 0;
    // A null reply buffer of length 0 asks for no answer. The cast only satisfies the parameter
    // type, which is not const.
    return Fltlib().send(port, const_cast<uint8_t*>(data), static_cast<DWORD>(size), nullptr, 0,
                         &returned) == S_OK;
  }

  // Closing the handle makes a waiting FilterGetMessage return. The port is
  // atomic, not a ScopedHandle, so that Close may come from another thread.
  void Close() override {
    // The exchange hands the handle to a single caller, so Close may be repeated, or followed by
    // the destructor, without closing it twice.
    if (HANDLE port = port_.exchange(nullptr)) CloseHandle(port);
  }

 private:
  std::atomic<HANDLE> port_;
};

}  // namespace

std::shared_ptr<FilterPort> FilterPort::Connect(const FilterService& service, std::string* error) {
  const FltLib& lib = Fltlib();
  if (!lib.connect) {
    if (error) *error = lib.error;
    return nullptr;
  }
  HANDLE port = nullptr;
  // The port name is passed with its leading backslash, which belongs to the name in the kernel's
  // namespace.
  HRESULT hr = lib.connect(Widen(service.port_name).c_str(), 0, nullptr, 0, nullptr, &port);
  if (hr != S_OK || !port) {
    if (error) *error = "FilterConnectCommunicationPort failed: " + std::to_string(hr);
    return nullptr;
  }
  return std::make_shared<FltPort>(port);
}

}  // namespace zuvo::platform

namespace zuvo::platform {

std::string FilterDriverFile(const std::string& program_folder) {
  return program_folder + "\\Plugins\\Filter\\ZUVO_Driver.sys";
}

std::vector<std::string> FilterDefaultDisks() {
  return {};
}

}  // namespace zuvo::platform

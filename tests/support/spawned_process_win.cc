/*
 * Runs real child processes on Windows through a process handle that the object owns from Start
 * until its destructor. The handle becomes signalled when the child ends, so Exited and WaitExit
 * are the same wait with different timeouts.
 */
#include <windows.h>

#include "platform/command.h"
#include "platform/utf16_win.h"
#include "tests/support/spawned_process.h"

namespace zuvo::testing {

std::string TestChildProgram() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  std::wstring self(buffer, n);
  return platform::Narrow(self.substr(0, self.find_last_of(L"\\/") + 1)) + "zuvo_test_child.exe";
}

std::unique_ptr<SpawnedProcess> SpawnedProcess::Start(const std::string& program,
                                                      const std::vector<std::string>& args) {
  std::string line = platform::QuoteWindowsArgument(program);
  for (const std::string& a : args) {
    line += ' ';
    line += platform::QuoteWindowsArgument(a);
  }
  // CreateProcessW may write into its command line, so it gets a mutable buffer.
  std::wstring wide = platform::Widen(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No console: under Wine a console host made for the child could
  // outlive it and hold the test runner's output pipe open.
  if (!CreateProcessW(platform::Widen(program).c_str(), wide.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return std::unique_ptr<SpawnedProcess>(new SpawnedProcess(pi.dwProcessId, pi.hProcess));
}

SpawnedProcess::~SpawnedProcess() {
  if (!Exited()) {
    TerminateProcess(handle_, 1);
    // TerminateProcess only starts the ending; waiting up to 5 s lets the child release its files
    // before the test goes on.
    WaitForSingleObject(handle_, 5000);
  }
  CloseHandle(handle_);
}

bool SpawnedProcess::Exited() {
  if (!exited_) exited_ = WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
  return exited_;
}

bool SpawnedProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (!exited_) {
    exited_ = WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  }
  return exited_;
}

}  // namespace zuvo::testing

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/command.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {

CommandResult RunCommand(const std::vector<std::string>& argv) {
  return RunCommandWithin(argv, std::chrono::milliseconds::zero());
}

// A zero `limit` waits for as long as the command runs.
CommandResult RunCommandWithin(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit) {
  CommandResult result;
  if (argv.empty()) {
    result.error = "empty command";
    return result;
  }
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(a);
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  ScopedHandle read_end, write_end;
  if (!CreatePipe(read_end.receive(), write_end.receive(), &sa, 0)) {
    result.error = LastErrorText();
    return result;
  }
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                   OPEN_EXISTING, 0, nullptr));
  // The child inherits these two handles and nothing else: a handle of ours
  // it kept (the pipes of whoever runs us, say) would keep their readers
  // waiting long after the child ended. It gets no console either: its
  // output goes to our pipe, and no window shows (under Wine a console
  // host made for it outlived it, holding our caller's output).
  std::vector<HANDLE> inherited = {write_end.get()};
  if (null_in) inherited.push_back(null_in.get());
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_buffer(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
  bool have_list =
      InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in ? null_in.get() : INVALID_HANDLE_VALUE;
  si.StartupInfo.hStdOutput = write_end.get();
  si.StartupInfo.hStdError = write_end.get();
  if (have_list) si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  std::wstring wide = Widen(line);
  BOOL ok = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE,
                           DETACHED_PROCESS | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
                           nullptr, nullptr, &si.StartupInfo, &pi);
  if (have_list) DeleteProcThreadAttributeList(list);
  if (!ok) {
    result.error = LastErrorText();
    return result;
  }
  // Only the child holds the write end now: the pipe ends with it.
  write_end.reset();
  null_in.reset();
  ScopedHandle process(pi.hProcess), thread(pi.hThread);
  result.started = true;
  // The pipe is read as data comes, and the child is looked at in between:
  // its end, not the pipe's, ends the command. A process it started may
  // hold the pipe open long after (under Wine the first sc wakes the service
  // manager, which inherits it), and a read waiting for the pipe to close
  // would wait for that process instead.
  const bool limited = limit > std::chrono::milliseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr))
      break;  // all read
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(read_end.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n,
                    nullptr) ||
          n == 0) {
        break;
      }
      result.output.append(buffer, n);
      continue;
    }
    if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0) {
      // Ended: what it wrote before is in the pipe already.
      if (PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr) &&
          available > 0) {
        continue;
      }
      break;
    }
    if (limited && std::chrono::steady_clock::now() >= deadline) {
      TerminateProcess(process.get(), 1);
      result.timed_out = true;
      break;
    }
  }
  read_end.reset();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

bool StartCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(a);
  }
  return StartDetached(Widen(line));
}

}  // namespace zuvo::platform

#include <shellapi.h>

namespace zuvo::platform {

std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line) {
  std::wstring wide = Widen(line);
  int count = 0;
  ScopedLocalMemory<LPWSTR> argv(CommandLineToArgvW(wide.c_str(), &count));
  if (!argv) return std::nullopt;
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Narrow(argv.get()[i]));
  return args;
}

}  // namespace zuvo::platform

#include <windows.h>

#include <vector>

#include "platform/command.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

CommandResult RunCommand(const std::vector<std::string>& argv) {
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
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    result.error = LastErrorText();
    return result;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
  // The child inherits these two handles and nothing else: a handle of ours
  // it kept (the pipes of whoever runs us, say) would keep their readers
  // waiting long after the child ended. It gets no console either: its
  // output goes to our pipe, and no window shows (under Wine a console
  // host made for it outlived it, holding our caller's output).
  std::vector<HANDLE> inherited = {write_end};
  if (null_in != INVALID_HANDLE_VALUE) inherited.push_back(null_in);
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
  si.StartupInfo.hStdInput = null_in;
  si.StartupInfo.hStdOutput = write_end;
  si.StartupInfo.hStdError = write_end;
  if (have_list) si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  std::wstring wide = Widen(line);
  BOOL ok = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE,
                           DETACHED_PROCESS | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0),
                           nullptr, nullptr, &si.StartupInfo, &pi);
  if (have_list) DeleteProcThreadAttributeList(list);
  CloseHandle(write_end);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!ok) {
    result.error = LastErrorText();
    CloseHandle(read_end);
    return result;
  }
  result.started = true;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    result.output.append(buffer, n);
  }
  CloseHandle(read_end);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exit_code = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

}  // namespace zuvo::platform

#include <shellapi.h>

namespace zuvo::platform {

std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line) {
  std::wstring wide = Widen(line);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &count);
  if (!argv) return std::nullopt;
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace zuvo::platform

// heron-crashwatch: starts a program as its own debuggee and writes a
// minidump of it when it hits an unhandled exception.
#include "heron.hpp"

#include <dbghelp.h>

#include <string>

namespace {

constexpr wchar_t kUsage[] = L"usage: heron-crashwatch [--full] [--dir FOLDER] -- PROGRAM [ARGS...]\n";

bool write_dump(const PROCESS_INFORMATION& pi, const DEBUG_EVENT& ev, const std::wstring& folder, bool full) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[MAX_PATH];
  swprintf(name, MAX_PATH, L"%ls\\crash-%lu-%04u%02u%02u-%02u%02u%02u.dmp", folder.c_str(), pi.dwProcessId, t.wYear,
           t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  heron::handle file(CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  if (!file) return false;
  heron::handle thread(OpenThread(THREAD_ALL_ACCESS, FALSE, ev.dwThreadId));
  CONTEXT ctx{};
  ctx.ContextFlags = CONTEXT_FULL;
  GetThreadContext(thread.get(), &ctx);
  EXCEPTION_RECORD record = ev.u.Exception.ExceptionRecord;
  EXCEPTION_POINTERS pointers{&record, &ctx};
  MINIDUMP_EXCEPTION_INFORMATION info{ev.dwThreadId, &pointers, FALSE};
  const auto type = full ? MINIDUMP_TYPE(MiniDumpWithFullMemory | MiniDumpWithHandleData)
                         : MINIDUMP_TYPE(MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory);
  const bool ok = MiniDumpWriteDump(pi.hProcess, pi.dwProcessId, file.get(), type, &info, nullptr, nullptr);
  wprintf(ok ? L"dump written: %ls\n" : L"dump failed: %ls\n", name);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool full = false;
  std::wstring folder = L".", command;
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring a = argv[i];
    if (a == L"--full") full = true;
    else if (a == L"--dir" && i + 1 < argc) folder = argv[++i];
    else return fputws(kUsage, stderr), 2;
  }
  for (++i; i < argc; ++i) command += (command.empty() ? L"\"" : L" \"") + std::wstring(argv[i]) + L"\"";
  if (command.empty()) return fputws(kUsage, stderr), 2;
  STARTUPINFOW si{sizeof(si)};
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                      &si, &pi))
    return heron::fail(L"CreateProcessW");
  heron::handle process(pi.hProcess), thread(pi.hThread);
  DWORD exit_code = 0;
  for (bool running = true; running;) {
    DEBUG_EVENT ev{};
    if (!WaitForDebugEvent(&ev, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    switch (ev.dwDebugEventCode) {
      case EXCEPTION_DEBUG_EVENT:
        if (ev.u.Exception.ExceptionRecord.ExceptionCode == EXCEPTION_BREAKPOINT) break;
        status = DBG_EXCEPTION_NOT_HANDLED;
        if (!ev.u.Exception.dwFirstChance) write_dump(pi, ev, folder, full);
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        CloseHandle(ev.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        CloseHandle(ev.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exit_code = ev.u.ExitProcess.dwExitCode;
        running = false;
        break;
    }
    ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
  }
  wprintf(L"program exited with 0x%08lx\n", exit_code);
  return int(exit_code);
}

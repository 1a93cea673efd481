/*
 * Gathers the Windows string and process helpers: conversion between UTF-8 and UTF-16, paths past
 * the usual length limit, error texts and starting a program. The rest of the code here builds on
 * Widen and Narrow, which ask the system for the length first and then convert.
 */
#include "platform/utf16_win.h"

#include <windows.h>

#include "platform/windows_support_win.h"

namespace zuvo::platform {

std::wstring Widen(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty input never reaches it.
  if (utf8.empty()) return std::wstring();
  // With an explicit length no terminator is counted, so n is the exact result size: the two bytes
  // of "é" give 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring ExtendedPath(std::string_view utf8) {
  std::wstring wide = Widen(utf8);
  auto device = [](std::wstring_view p) {
    return p.size() >= 4 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/') &&
           (p[2] == L'?' || p[2] == L'.') && (p[3] == L'\\' || p[3] == L'/');
  };
  if (wide.empty() || device(wide)) return wide;
  // The prefix turns off the system's own normalisation, so it is done
  // first, by the same rules.
  std::wstring full(wide.size() + MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A buffer that is too small makes the call return the size it needs, so one retry follows.
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  // Falls back to the plain path on failure, or if the path has outgrown the new buffer.
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  if (device(full)) return full;  // "NUL" and the like
  // "C:/a/../b" has become "C:\b" by now and gets the prefix; a share such as "\\srv\x" takes the
  // UNC form below, without its own two backslashes.
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\')
    return L"\\\\?\\UNC\\" + full.substr(2);
  return wide;
}

std::string LastErrorText(unsigned long code) {
  // Read before any other call here can overwrite it.
  if (code == 0) code = GetLastError();
  ScopedLocalMemory<wchar_t> buffer;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.receive()), 0, nullptr);
  std::string text = n ? Narrow(std::wstring_view(buffer.get(), n)) : std::string();
  // System messages end in a line break, which would split a log line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return "[WinError " + std::to_string(code) + "] " + text;
}

// True means only that the process was created; how it ends is not known here.
bool StartDetached(const std::wstring& command_line) {
  // CreateProcessW may write into the line it is given.
  std::wstring line = command_line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  // Closing the handles doesn't end the process; it only gives up our hold on it.
  ScopedHandle thread(info.hThread), process(info.hProcess);  // not waited for
  return true;
}

}  // namespace zuvo::platform

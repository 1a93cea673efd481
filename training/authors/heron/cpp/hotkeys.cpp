// heron-keys: binds global shortcuts from a small config file to commands,
// e.g. "ctrl+alt+t = wt.exe". Runs until Ctrl+Alt+Q.
#include "heron.hpp"

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kUsage[] = L"usage: heron-keys CONFIG\n  each line: MODIFIERS+KEY = COMMAND\n";

struct binding {
  UINT mods = MOD_NOREPEAT, key = 0;
  std::wstring command;
};

std::wstring trim(std::wstring s) {
  const auto a = s.find_first_not_of(L" \t"), b = s.find_last_not_of(L" \t\r");
  return a == std::wstring::npos ? L"" : s.substr(a, b - a + 1);
}

std::optional<binding> parse(const std::wstring& line) {
  const auto eq = line.find(L'=');
  if (eq == std::wstring::npos) return std::nullopt;
  binding b;
  b.command = trim(line.substr(eq + 1));
  std::wstringstream keys(trim(line.substr(0, eq)));
  static const std::map<std::wstring, UINT> mods = {
      {L"ctrl", MOD_CONTROL}, {L"alt", MOD_ALT}, {L"shift", MOD_SHIFT}, {L"win", MOD_WIN}};
  for (std::wstring part; std::getline(keys, part, L'+');) {
    for (auto& c : part) c = towlower(c);
    if (auto m = mods.find(part); m != mods.end()) b.mods |= m->second;
    else if (part.size() == 1) b.key = towupper(part[0]);
    else if (part.size() >= 2 && part[0] == L'f') b.key = VK_F1 + _wtoi(part.c_str() + 1) - 1;
    else return std::nullopt;
  }
  if (!b.key || b.command.empty()) return std::nullopt;
  return b;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return fputws(kUsage, stderr), 2;
  std::wifstream in{std::filesystem::path(argv[1])};
  if (!in) return fwprintf(stderr, L"cannot read %ls\n", argv[1]), 1;
  std::vector<binding> bindings;
  int number = 0;
  for (std::wstring line; std::getline(in, line);) {
    ++number;
    if (line = trim(line); line.empty() || line[0] == L'#') continue;
    if (auto b = parse(line)) bindings.push_back(*b);
    else fwprintf(stderr, L"line %d ignored: %ls\n", number, line.c_str());
  }
  const int quit_id = int(bindings.size());
  for (int id = 0; id < quit_id; ++id)
    if (!RegisterHotKey(nullptr, id, bindings[id].mods, bindings[id].key))
      fwprintf(stderr, L"shortcut for \"%ls\" is taken by another program\n", bindings[id].command.c_str());
  RegisterHotKey(nullptr, quit_id, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'Q');
  wprintf(L"%zu shortcuts active; Ctrl+Alt+Q quits\n", bindings.size());
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message != WM_HOTKEY) continue;
    if (int(msg.wParam) == quit_id) break;
    const auto& b = bindings.at(msg.wParam);
    ShellExecuteW(nullptr, L"open", L"cmd.exe", (L"/c start \"\" " + b.command).c_str(), nullptr, SW_HIDE);
  }
  for (int id = 0; id <= quit_id; ++id) UnregisterHotKey(nullptr, id);
  return 0;
}

// heron-du: shows free space of every drive and the largest folders under
// a path, like a small WinDirStat on the console.
#include "heron.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kUsage[] = L"usage: heron-du [--drives] [PATH] [--top N]\n";

std::wstring human(uintmax_t bytes) {
  const wchar_t* units[] = {L"B", L"KiB", L"MiB", L"GiB", L"TiB"};
  double v = double(bytes);
  int u = 0;
  while (v >= 1024 && u < 4) v /= 1024, ++u;
  wchar_t buf[32];
  swprintf(buf, 32, L"%.1f %ls", v, units[u]);
  return buf;
}

void list_drives() {
  wchar_t roots[256];
  const DWORD n = GetLogicalDriveStringsW(255, roots);
  for (const wchar_t* r = roots; r < roots + n && *r; r += wcslen(r) + 1) {
    ULARGE_INTEGER free{}, total{};
    wchar_t label[MAX_PATH] = L"", fsname[32] = L"";
    GetVolumeInformationW(r, label, MAX_PATH, nullptr, nullptr, nullptr, fsname, 32);
    if (GetDiskFreeSpaceExW(r, &free, &total, nullptr))
      wprintf(L"%-4ls %-6ls %12ls free of %12ls  %ls\n", r, fsname, human(free.QuadPart).c_str(),
              human(total.QuadPart).c_str(), label);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  fs::path root = L".";
  size_t top = 15;
  bool drives = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--drives") drives = true;
    else if (a == L"--top" && i + 1 < argc) top = _wtoi(argv[++i]);
    else if (a == L"--help" || a.starts_with(L"--")) return fputws(kUsage, stderr), a == L"--help" ? 0 : 2;
    else root = a;
  }
  if (drives) return list_drives(), 0;
  std::map<fs::path, uintmax_t> sizes;
  uintmax_t total = 0, skipped = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) { ++skipped; ec.clear(); continue; }
    if (it->is_symlink(ec)) { it.disable_recursion_pending(); continue; }
    if (!it->is_regular_file(ec)) continue;
    const auto size = it->file_size(ec);
    if (ec) continue;
    total += size;
    auto rel = fs::relative(it->path(), root, ec);
    sizes[rel.begin() == rel.end() ? fs::path(L".") : *rel.begin()] += size;
  }
  std::vector<std::pair<fs::path, uintmax_t>> order(sizes.begin(), sizes.end());
  std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.second > b.second; });
  if (order.size() > top) order.resize(top);
  for (const auto& [name, size] : order) wprintf(L"%12ls  %ls\n", human(size).c_str(), name.c_str());
  wprintf(L"%12ls  total (%ju entries unreadable)\n", human(total).c_str(), skipped);
  return 0;
}

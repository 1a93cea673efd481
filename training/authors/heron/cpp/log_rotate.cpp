// heron-logrotate: renames *.log files that grew past a size, keeps N old
// generations and deletes the rest and anything older than D days.
#include "heron.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kUsage[] =
    L"usage: heron-logrotate FOLDER [--max-size MB] [--keep N] [--max-age DAYS] [--dry-run]\n";

struct options {
  fs::path folder;
  uintmax_t max_size = 10u << 20;
  int keep = 5, max_age_days = 30;
  bool dry_run = false;
};

void remove_file(const fs::path& p, const options& o, const wchar_t* why) {
  wprintf(L"%ls %ls (%ls)\n", o.dry_run ? L"would delete" : L"deleting", p.c_str(), why);
  if (o.dry_run) return;
  if (!DeleteFileW(p.c_str())) heron::fail(p.c_str());
}

void rotate(const fs::path& log, const options& o) {
  for (int g = o.keep; g >= 1; --g) {
    fs::path older = log.wstring() + L"." + std::to_wstring(g);
    fs::path newer = g == 1 ? log : fs::path(log.wstring() + L"." + std::to_wstring(g - 1));
    if (!fs::exists(newer)) continue;
    if (g == o.keep && fs::exists(older)) remove_file(older, o, L"oldest generation");
    wprintf(L"%ls %ls -> %ls\n", o.dry_run ? L"would move" : L"moving", newer.c_str(), older.c_str());
    if (!o.dry_run && !MoveFileExW(newer.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING)) heron::fail(newer.c_str());
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return fputws(kUsage, stderr), 2;
  options o{argv[1]};
  for (int i = 2; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"--dry-run") o.dry_run = true;
    else if (i + 1 < argc && a == L"--max-size") o.max_size = uintmax_t(_wtoi(argv[++i])) << 20;
    else if (i + 1 < argc && a == L"--keep") o.keep = std::max(1, _wtoi(argv[++i]));
    else if (i + 1 < argc && a == L"--max-age") o.max_age_days = _wtoi(argv[++i]);
    else return fputws(kUsage, stderr), 2;
  }
  std::error_code ec;
  if (!fs::is_directory(o.folder, ec)) return fwprintf(stderr, L"not a folder: %ls\n", o.folder.c_str()), 1;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24 * o.max_age_days);
  std::vector<fs::path> current;
  for (const auto& e : fs::directory_iterator(o.folder, ec)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const auto& p = e.path();
    if (p.extension() == L".log") {
      if (e.file_size() > o.max_size) current.push_back(p);
    } else if (p.stem().extension() == L".log" && e.last_write_time() < cutoff) {
      remove_file(p, o, L"older than the age limit");
    }
  }
  for (const auto& p : current) rotate(p, o);
  return ec ? heron::fail(L"reading folder") : 0;
}

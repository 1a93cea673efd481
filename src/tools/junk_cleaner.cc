#include "tools/junk_cleaner.h"

#include <cctype>
#include <exception>
#include <set>

#include "core/paths.h"
#include "platform/directory.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"

namespace zuvo::tools {
namespace {

// Items sent to the page per progress event.
constexpr size_t kBatch = 100;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// `path` lies strictly below `folder`, both in comparison form.
bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return IsSeparator(folder.back()) || IsSeparator(path[folder.size()]);
}

int64_t SizeOf(const std::string& path) {
  std::optional<uint64_t> size = platform::FileSize(path);
  return size ? static_cast<int64_t>(*size) : -1;
}

// Deletes a file and gives its size read just before; -1 when it stays.
int64_t DeleteCounted(const std::string& path) {
  int64_t size = SizeOf(path);
  if (size < 0 || !platform::RemoveFile(path)) return -1;
  return size;
}

// Kept wherever it lies in a junk folder.
bool IsKept(const std::string& path) {
  return HasKeptSuffix(path) || platform::IsKeptJunkName(BaseName(path));
}

// The category of the files below JunkFolders()[index]: the user's and the
// system's temporary folders come first, the download cache last.
const char* FolderCategory(size_t index, size_t count) {
  return index + 1 == count ? "cache" : "temp";
}

}  // namespace

bool HasKeptSuffix(std::string_view path) {
  static constexpr std::string_view kKept[] = {".sys", ".dll", ".exe", ".ini", ".dat"};
  for (std::string_view suffix : kKept) {
    if (path.size() < suffix.size()) continue;
    std::string_view tail = path.substr(path.size() - suffix.size());
    bool same = true;
    for (size_t i = 0; i < suffix.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(tail[i])) == suffix[i];
    }
    if (same) return true;
  }
  return false;
}

void to_json(Json& j, const JunkItem& item) {
  j = Json{{"path", item.path == kRecycleBin ? item.path : PagePath(item.path)},
           {"size", item.size},
           {"category", item.category}};
}

JunkCleaner::JunkCleaner(Deps deps) : deps_(std::move(deps)) {}

std::vector<std::string> JunkCleaner::get_junk_dirs() const {
  return platform::JunkFolders(deps_.path_temp, deps_.path_system);
}

void JunkCleaner::yield_log_files(const std::function<void(const std::string&)>& each) const {
  platform::FolderWalker walker(platform::LogFolder(deps_.path_system));
  std::string path;
  while (walker.Next(&path)) {
    if (platform::IsJunkLogName(BaseName(path))) each(path);
  }
}

bool JunkCleaner::IsJunkPath(const std::string& path) const {
  if (IsKept(path)) return false;
  std::string file = ComparisonForm(path);
  if (file.empty()) return false;
  auto below_without_links = [&](const std::string& root) {
    std::string folder = ComparisonForm(root);
    if (!IsBelow(file, folder)) return false;
    // No link from the folder down to the file: the listing never follows one.
    std::optional<std::string> real = NormPath(path, false);
    if (!real) return false;
    for (std::string at = *real; ComparisonForm(at).size() > folder.size(); at = ParentPath(at)) {
      if (platform::IsReparsePoint(at)) return false;
    }
    return true;
  };
  for (const std::string& folder : get_junk_dirs()) {
    if (below_without_links(folder)) return platform::IsRegularFile(path);
  }
  return platform::IsJunkLogName(BaseName(path)) &&
         below_without_links(platform::LogFolder(deps_.path_system)) &&
         platform::IsRegularFile(path);
}

std::vector<JunkItem> JunkCleaner::scan_system_junk() {
  std::vector<JunkItem> items;
  size_t sent = 0;
  auto flush = [&](bool all) {
    if (items.size() - sent < (all ? 1 : kBatch) || !deps_.page.HasWindow()) return;
    Json batch = Json::array();
    for (size_t i = sent; i < items.size(); ++i) batch.push_back(items[i]);
    sent = items.size();
    deps_.page.post(PageEvent{kProgressHook, Json::array({std::move(batch)})});
  };
  const char* category = "";
  auto add = [&](const std::string& path) {
    int64_t size = SizeOf(path);
    if (size < 0) return;
    items.push_back({path, size, category});
    flush(false);
  };
  try {
    const std::vector<std::string> folders = get_junk_dirs();
    for (size_t i = 0; i < folders.size(); ++i) {
      category = FolderCategory(i, folders.size());
      platform::FolderWalker walker(folders[i]);
      std::string path;
      while (walker.Next(&path)) {
        if (!IsKept(path)) add(path);
      }
    }
    category = "logs";
    yield_log_files(add);
    if (int64_t bin = deps_.recycle_bin_size(); bin > 0) {
      items.push_back({kRecycleBin, bin, "trash"});
    }
    flush(true);
  } catch (const std::exception& e) {
    deps_.log.Warn("scan_system_junk", e.what());
    return {};
  }
  return items;
}

int64_t JunkCleaner::traverse_delete(const std::string& folder) const {
  if (folder.empty() || !platform::IsDirectory(folder)) return 0;
  int64_t freed = 0;
  // Folders that held files, deepest removed first once they are empty.
  std::set<std::string> emptied;
  std::string root = ComparisonForm(folder);
  platform::FolderWalker walker(folder);
  std::string path;
  while (walker.Next(&path)) {
    for (std::string up = ParentPath(path); IsBelow(ComparisonForm(up), root);
         up = ParentPath(up)) {
      emptied.insert(up);
    }
    if (IsKept(path)) continue;
    if (int64_t size = DeleteCounted(path); size >= 0) freed += size;
  }
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) platform::RemoveEmptyFolder(*it);
  return freed;
}

int64_t JunkCleaner::EmptyBin() const {
  int64_t size = deps_.recycle_bin_size();
  if (size > 0 && deps_.empty_recycle_bin()) return size;
  return 0;
}

int64_t JunkCleaner::CleanAll() const {
  int64_t freed = 0;
  for (const std::string& folder : get_junk_dirs()) freed += traverse_delete(folder);
  yield_log_files([&](const std::string& path) {
    if (int64_t size = DeleteCounted(path); size >= 0) freed += size;
  });
  freed += EmptyBin();
  for (const platform::EventLogFile& log : deps_.event_logs(deps_.path_system)) {
    int64_t size = std::max<int64_t>(SizeOf(log.file), 0);
    if (deps_.clear_event_log(log.name)) freed += size;
  }
  return freed;
}

int64_t JunkCleaner::CleanListed(const std::vector<std::string>& paths) const {
  int64_t freed = 0;
  for (const std::string& path : paths) {
    if (path == kRecycleBin) {
      freed += EmptyBin();
    } else if (IsJunkPath(path)) {
      if (int64_t size = DeleteCounted(path); size >= 0) freed += size;
    }
  }
  return freed;
}

int64_t JunkCleaner::clean_system_junk(const std::optional<std::vector<std::string>>& paths) {
  try {
    int64_t freed = paths ? CleanListed(*paths) : CleanAll();
    LogFields fields;
    fields.detail = "Deleted " + std::to_string(freed / 1024) + " KB";
    fields.operate = true;
    deps_.log.Write("INFO", "Clean Junk", fields);
    return freed;
  } catch (const std::exception& e) {
    LogFields fields;
    fields.operate = true;
    deps_.log.Warn("clean_system_junk", e.what(), fields);
    return 0;
  }
}

}  // namespace zuvo::tools

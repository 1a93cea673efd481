#include "tools/junk_cleaner.h"

#include <cctype>
#include <exception>
#include <set>

#include "core/paths.h"
#include "platform/directory.h"
#include "platform/filesystem.h"
#include "platform/folder_cleanup.h"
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
  // At least a separator and one more character must follow the folder, so "/tmp" is not below
  // itself. The separator test at the end keeps "/tmpfile" from counting as below "/tmp", although
  // the prefix matches.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return IsSeparator(folder.back()) || IsSeparator(path[folder.size()]);
}

int64_t SizeOf(const std::string& path) {
  std::optional<uint64_t> size = platform::FileSize(path);
  return size ? static_cast<int64_t>(*size) : -1;
}

// Deletes the files below `folder` that `take` keeps, by folder handle.
int64_t DeleteBelow(const std::string& folder,
                    const std::function<bool(const std::string&)>& take) {
  platform::FolderHandle::Outcome outcome;
  std::unique_ptr<platform::FolderHandle> handle =
      platform::FolderHandle::Open(folder, &outcome, nullptr);
  if (!handle) return 0;
  platform::CleanupOptions options;
  options.take = take;
  return platform::DeleteFilesBelow(*handle, folder, options).bytes;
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
    // Without this check the subtraction below would wrap around for a path shorter than the
    // suffix.
    if (path.size() < suffix.size()) continue;
    std::string_view tail = path.substr(path.size() - suffix.size());
    bool same = true;
    for (size_t i = 0; i < suffix.size() && same; ++i) {
      // Only the path's side is lowered, so entries in kKept must be lower case. The cast matters
      // because tolower is undefined for negative char values.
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
    // Climbs from the file itself up to, but not including, the root: for "/tmp/a/b" under "/tmp"
    // it tests "/tmp/a/b" and "/tmp/a", then stops. The root may therefore be a link itself.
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
    items.push_back({path, size, platform::IdentifyFile(path), category});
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
      items.push_back({kRecycleBin, bin, std::nullopt, "trash"});
    }
    flush(true);
  } catch (const std::exception& e) {
    deps_.log.Warn("scan_system_junk", e.what());
    return {};
  }
  std::map<std::string, platform::FileIdentity> listed;
  for (const JunkItem& item : items) {
    if (item.identity) listed[ComparisonForm(item.path)] = *item.identity;
  }
  std::lock_guard lock(listed_mutex_);
  listed_ = std::move(listed);
  return items;
}

int64_t JunkCleaner::traverse_delete(const std::string& folder) const {
  if (folder.empty() || !platform::IsDirectory(folder)) return 0;
  return DeleteBelow(folder, [](const std::string& path) { return !IsKept(path); });
}

int64_t JunkCleaner::EmptyBin() const {
  int64_t size = deps_.recycle_bin_size();
  if (size > 0 && deps_.empty_recycle_bin()) return size;
  return 0;
}

int64_t JunkCleaner::CleanAll() const {
  int64_t freed = 0;
  for (const std::string& folder : get_junk_dirs()) freed += traverse_delete(folder);
  freed += DeleteBelow(platform::LogFolder(deps_.path_system), [](const std::string& path) {
    return platform::IsJunkLogName(BaseName(path));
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
      freed += DeleteListed(path);
    }
  }
  return freed;
}

std::optional<std::string> JunkCleaner::RootOf(const std::string& path) const {
  std::string file = ComparisonForm(path);
  std::vector<std::string> roots = get_junk_dirs();
  roots.push_back(platform::LogFolder(deps_.path_system));
  for (const std::string& root : roots) {
    if (IsBelow(file, ComparisonForm(root))) return root;
  }
  return std::nullopt;
}

int64_t JunkCleaner::DeleteListed(const std::string& given) const {
  std::optional<std::string> path = NormPath(given, false);
  std::optional<std::string> root = path ? RootOf(*path) : std::nullopt;
  std::optional<platform::FileIdentity> listed;
  {
    std::lock_guard lock(listed_mutex_);
    auto it = path ? listed_.find(ComparisonForm(*path)) : listed_.end();
    if (it != listed_.end()) listed = it->second;
  }
  std::string error;
  if (!root || !listed) {
    error = "not an item of the last listing";
  } else {
    platform::FolderHandle::Outcome outcome;
    // The junk folder as configured; below it nothing is followed.
    std::unique_ptr<platform::FolderHandle> folder = platform::FolderHandle::OpenWithoutLinks(
        ParentPath(*path), NormPath(*root, false).value_or(*root), &outcome, &error);
    std::string name = BaseName(*path);
    std::optional<platform::FolderHandle::Facts> facts =
        folder ? folder->Inspect(name) : std::nullopt;
    if (folder && facts && folder->RemoveFile(name, listed, &error)) {
      return static_cast<int64_t>(facts->size);
    }
    if (folder && !facts) error = "no longer there";
  }
  deps_.log.Warn("clean_system_junk", error, {.source = given});
  return 0;
}

int64_t JunkCleaner::clean_system_junk(const std::optional<std::vector<std::string>>& paths) {
  try {
    // A missing list and an empty one differ: nullopt cleans everything, an empty vector deletes
    // nothing.
    int64_t freed = paths ? CleanListed(*paths) : CleanAll();
    LogFields fields;
    // Integer division rounds down, so 1535 bytes are logged as 1 KB; the caller still gets the
    // exact byte count.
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

/*
 * Edits a JSON list by reading it from the configuration, changing a copy and writing the copy
 * back whole, while keeping file locks, the driver and the log in step. Paths are normalised on
 * the way in and matched by ComparisonForm, so two spellings with one form count as one entry. An
 * add to the whitelist or the quarantine takes the path out of the other list, and this order
 * matters to file protection. edit_mutex_ covers one read-change-write and is not recursive, so
 * two lists are edited one after the other. Whitelist tests use a cached snapshot instead of that
 * mutex.
 */
#include "lists/named_lists.h"

#include <map>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/config_schema.h"
#include "core/detail_text.h"
#include "core/paths.h"
#include "platform/file_copy.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo {
namespace {

using Rules = platform::NativePathRules;

// The list under `key` as it stands: a hand-edited single entry counts as a
// list of one, so nothing written by hand is dropped by an edit.
Json ListOf(ConfigStore& config, const std::string& key) {
  // Works on its own copy, so callers may change the result freely and nothing is stored until
  // they put it back. A single "/a" is returned as ["/a"]; null, a number or a boolean gives an
  // empty list.
  Json value = config.Value(key);
  if (value.is_array()) return value;
  if (value.is_string() || value.is_object()) return Json::array({value});
  return Json::array();
}

// `files` as normalised paths: one text, or a list of texts; what does not
// normalise is dropped.
std::vector<std::string> NormListPaths(const Json& files) {
  std::vector<std::string> out;
  if (files.is_string()) {
    if (auto p = NormListPath(files)) out.push_back(*p);
  } else if (files.is_array()) {
    // Items are judged one by one, so a bad item does not spoil the rest. The result can therefore
    // be shorter than the input, and duplicates are kept for the caller to sort out.
    for (const Json& item : files) {
      if (auto p = NormListPath(item)) out.push_back(*p);
    }
  }
  return out;
}

// The path of a `white_list` or `quarantine` entry: its `file`, or the bare
// text of a hand-edited entry.
std::string EntryFile(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  // A record without a text `file` gives the empty string, which callers must test for before
  // comparing, since it stands for "no path".
  if (entry.is_object()) {
    auto it = entry.find("file");
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Builds the log text for one edit. The items go through a JSON array so that one path and many
// are formatted in the same way by DetailText.
std::string ListDetail(const std::string& key, const std::string& action,
                       const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return "List [" + key + "] " + action + ": " + DetailText(list);
}

// Python's splitext: the last extension with its dot; leading dots of a
// name are not an extension.
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
  // The first character that is not a dot decides where an extension may begin. "a.tar.gz" splits
  // into "a.tar" and ".gz"; for ".profile" the only dot is at 0, before that character at 1, so
  // the whole name is the stem; a name of dots alone has no extension either.
  size_t first = name.find_first_not_of('.');
  size_t dot = name.rfind('.');
  if (first == std::string::npos || dot == std::string::npos || dot < first) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// Refuses, before anything changes, a list that would pass its limits.
void CheckListLimits(const std::string& key, const Json& list) {
  // block_list has its own entry limit; the other lists share one. Both limits here are inclusive:
  // a list of exactly `items` entries passes, and one more throws.
  size_t items = key == "block_list" ? ConfigLimits::kPopupRules : ConfigLimits::kListItems;
  if (list.size() > items) {
    throw ConfigValueError("the list " + key + " holds at most " + std::to_string(items) +
                           " entries");
  }
  // Measured on the compact JSON text, so keys, quotes and escapes count as well as the paths.
  if (DumpCompact(list).size() > ConfigLimits::kListBytes) {
    throw ConfigValueError("the list " + key + " would be larger than " +
                           std::to_string(ConfigLimits::kListBytes) + " bytes");
  }
}

}  // namespace

// The gate for paths entering the lists: whatever gives nothing here is dropped by NormListPaths
// and counts as not whitelisted in is_in_whitelist.
std::optional<std::string> NormListPath(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  // The empty text would name the current folder. Names that are not UTF-8
  // are kept: Config.json and the page get them escaped (core/json.h).
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  auto p = NormPath(text, false);
  if (!p || p->empty()) return std::nullopt;
  return p;
}

std::string EntryValue(const Json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (!entry.is_object()) return {};
  // The order sets the priority, and an empty text falls through to the next key: {"exe": "",
  // "title": "Ad"} gives "Ad".
  for (const char* key : {"file", "exe", "title"}) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return {};
}

// Counts up until a name is free, putting the number before the extension: a taken "x.tar.gz"
// becomes "x.tar (1).gz", and a taken ".profile" becomes ".profile (1)".
std::string FreeTargetName(const std::string& folder, const std::string& name) {
  std::string target = JoinPath(folder, name);
  auto [stem, ext] = SplitExtension(name);
  for (int counter = 1; platform::PathExists(target); ++counter) {
    target = JoinPath(folder, stem + " (" + std::to_string(counter) + ")" + ext);
  }
  return target;
}

// The configuration, log and locks are held by reference and must outlive this object. sync_driver
// may be empty, so it is tested before each call.
NamedLists::NamedLists(ConfigStore& config, EventLog& log, QuarantineLocks& locks,
                       DriverWhitelistSync sync_driver)
    : config_(config), log_(log), locks_(locks), sync_driver_(std::move(sync_driver)) {}

int NamedLists::manage_named_list(const std::string& list_key, const Json& files,
                                  const std::string& action, std::optional<LockFunc> lock_func) {
  return Edit(list_key, files, action, std::move(lock_func), nullptr);
}

// Edit looks labels up by comparison form, so the keys are converted first; a label stored under
// another spelling of the same path is still found. When two keys share a form, the later one in
// map order wins.
int NamedLists::quarantine_found(const Json& files, const DetectionLabels& labels) {
  DetectionLabels by_form;
  for (const auto& [path, label] : labels) {
    if (auto norm = NormListPath(Json(path))) by_form[ComparisonForm(*norm)] = label;
  }
  return Edit("quarantine", files, "add", std::nullopt, &by_form);
}

int NamedLists::allow_list_items(const Json& files) {
  // Paths only: the whitelist add below checks them as any list edit does.
  Json paths = Json::array();
  for (const std::string& path : NormListPaths(files)) paths.push_back(path);
  // With the default, Edit would empty the quarantine first, leaving the files unlocked and not
  // yet trusted for a moment. Turning that off lets the release below come last.
  Edit("white_list", files, "add", std::nullopt, nullptr, /*release_quarantine=*/false);
  Json trusted = Json::array();
  for (const Json& path : paths) {
    if (is_in_whitelist(path.get<std::string>())) trusted.push_back(path);  // not a refused root
  }
  // Without this, an edit in which no path ended up trusted would go on to a needless second edit.
  if (trusted.empty()) return 0;
  return Edit("quarantine", trusted, "remove", std::nullopt, nullptr);
}

// Works in stages: check all input, clear the opposite list, then change, store and log this one
// under the mutex. The return value counts entries really added or removed, so paths already
// listed, or not found on a remove, do not count.
int NamedLists::Edit(const std::string& list_key, const Json& files, const std::string& action,
                     std::optional<LockFunc> lock_func, const DetectionLabels* labels,
                     bool release_quarantine) {
  // A caller's own lock function takes precedence; quarantine_judged passes one that does nothing
  // because its file is already locked. Other lists have no lock function unless one is given.
  if (list_key == "quarantine" && !lock_func) {
    lock_func = [this](const std::string& path, bool lock) { locks_.lock_file(path, lock); };
  }
  // Tests the text as it was given, before normalising. One relative path refuses the whole edit,
  // including the valid paths beside it.
  for (const Json& item : files.is_array() ? files : Json::array({files})) {
    // Texts that name nothing (empty, with NUL) are dropped below as before.
    if (NormListPath(item) && !Rules::IsAbsolute(item.get_ref<const std::string&>())) {
      throw RelativeListPathError(item.get<std::string>());
    }
  }
  std::vector<std::string> paths = NormListPaths(files);
  // An unknown action is treated like an empty list: nothing happens and 0 is returned.
  if (paths.empty() || (action != "add" && action != "remove")) return 0;
  for (const std::string& path : paths) {
    if (path.size() > ConfigLimits::kListPathBytes) {
      throw ConfigValueError("a listed path has at most " +
                             std::to_string(ConfigLimits::kListPathBytes) + " bytes");
    }
  }
  const bool whitelist = list_key == "white_list";

  // A path is never both trusted and quarantined. This runs in its own
  // critical section, before the add.
  if (action == "add") {
    Json as_list = Json::array();
    for (const std::string& p : paths) as_list.push_back(p);
    // remove_list_items takes edit_mutex_ itself, so this must stay above the lock_guard below;
    // inside it the thread would deadlock on its own mutex.
    if (whitelist && release_quarantine) remove_list_items("quarantine", as_list);
    if (list_key == "quarantine") remove_list_items("white_list", as_list);
  }

  std::lock_guard lock(edit_mutex_);
  Json list = ListOf(config_, list_key);
  // During an add, `list` grows and `acted` holds the new paths. During a remove, `list` stays as
  // read and its entries are shared out between `kept` and `acted`.
  std::vector<std::string> acted;
  Json kept = Json::array();
  if (action == "add") {
    // The list as it would be: refused whole when over its limits.
    Json would_be = list;
    // Duplicates are not filtered out yet, so this counts every given path: 3 stored entries and 2
    // given paths are checked as 5, even if one of the paths is already listed.
    for (const std::string& path : paths) would_be.push_back(Json{{"file", path}, {"time", 0.0}});
    CheckListLimits(list_key, would_be);
  }
  // Whatever was acted upon is stored, logged and saved even when a lock
  // operation throws half-way. A save that fails undoes the edit, locks
  // included: the program holds what Config.json holds.
  auto finish = [&] {
    // Nothing was changed, so there is nothing to save or log.
    if (acted.empty()) return;
    try {
      config_.PutAndSave(list_key, action == "add" ? list : kept);
    } catch (const ConfigSaveError&) {
      if (lock_func) {
        // `action != "add"` is the opposite of what the edit did: false unlocks what an add
        // locked, true locks what a remove released.
        for (const std::string& path : acted) (*lock_func)(path, action != "add");
      }
      if (whitelist && sync_driver_) {
        for (const std::string& path : acted) sync_driver_(path, action != "add");
      }
      throw;
    }
    log_.Write("INFO", "Config Update", {.detail = ListDetail(list_key, action, acted)});
  };
  try {
    if (action == "add") {
      // Holds the forms already stored, and takes in each new one as it is added. One set thus
      // catches both stored entries and repeats within the call: adding the same new path twice
      // adds one entry.
      std::set<std::string> listed;
      for (const Json& entry : list) {
        std::string form = ComparisonForm(EntryFile(entry));
        if (!EntryFile(entry).empty() && !form.empty()) listed.insert(form);
      }
      for (const std::string& path : paths) {
        // A root is its own parent, which is how it is recognised. Only this path is skipped; the
        // others in the call are still added.
        if (whitelist && Rules::Parent(path) == path) {
          log_.Warn("manage_named_list", "a drive or filesystem root cannot be whitelisted",
                    {.source = path});
          continue;
        }
        std::string form = ComparisonForm(path);
        if (!listed.insert(form).second) continue;
        // Locks before listing: if the lock throws, this path is in neither `list` nor `acted`, so
        // the save in the handler covers just the paths before it.
        if (lock_func) (*lock_func)(path, true);
        Json entry{{"file", path}, {"time", NowSeconds()}};
        if (labels) {
          auto label = labels->find(form);
          if (label != labels->end() && !label->second.empty()) entry["label"] = label->second;
        }
        list.push_back(std::move(entry));
        acted.push_back(path);
        if (whitelist && sync_driver_) sync_driver_(path, true);
      }
    } else {
      std::set<std::string> forms;
      for (const std::string& path : paths) forms.insert(ComparisonForm(path));
      for (const Json& entry : list) {
        // From here on the stored spelling is used for the lock, the driver and the log, not the
        // caller's. Entries without a path cannot match and are kept.
        std::string value = EntryFile(entry);
        if (value.empty() || !forms.count(ComparisonForm(value))) {
          kept.push_back(entry);
          continue;
        }
        if (lock_func) (*lock_func)(value, false);
        acted.push_back(value);
        if (whitelist && sync_driver_) sync_driver_(value, false);
      }
    }
  } catch (const ConfigSaveError&) {
    throw;
  } catch (...) {
    if (action == "remove") {
      // Entries not walked yet stay.
      for (size_t i = kept.size() + acted.size(); i < list.size(); ++i) kept.push_back(list[i]);
    }
    finish();
    throw;
  }
  // Stands outside the try block, so a failed save, which finish has already undone, does not
  // reach the handler and get saved a second time.
  finish();
  return static_cast<int>(acted.size());
}

int NamedLists::quarantine_judged(const std::string& path, const platform::FileIdentity& judged,
                                  const std::string& label, std::string* error) {
  // Nothing has been listed at this point, so a refused lock needs no undoing.
  if (!locks_.LockJudged(path, judged, error)) return -1;
  try {
    DetectionLabels by_form;
    if (auto norm = NormListPath(Json(path)); norm && !label.empty()) {
      by_form[ComparisonForm(*norm)] = label;
    }
    // Since this lock function does nothing, Edit's own undo leaves the file locked when the save
    // fails; the handler below has to release it.
    return Edit("quarantine", Json::array({path}), "add",
                [](const std::string&, bool) {}, &by_form);  // locked above
  } catch (const std::exception& e) {
    // A full list or a failed save: not quarantined, so not kept locked
    // either (unless an earlier add listed it).
    const std::string form = ComparisonForm(path);
    // If the path was quarantined before this call, its lock belongs to that entry and must
    // survive the failure.
    bool listed = false;
    for (const Json& entry : ListOf(config_, "quarantine")) {
      listed = listed || ComparisonForm(EntryFile(entry)) == form;
    }
    if (!listed) locks_.lock_file(path, false, /*quiet=*/true);
    if (error) *error = e.what();
    return -1;
  }
}

bool NamedLists::remove_list_items(const std::string& list_key, const Json& paths_to_remove) {
  std::set<std::string> forms;
  for (const std::string& path : NormListPaths(paths_to_remove)) forms.insert(ComparisonForm(path));
  // A path without a comparison form gives "", which would match any stored entry that has none
  // either.
  forms.erase("");
  if (forms.empty()) return false;

  std::lock_guard lock(edit_mutex_);
  Json list = ListOf(config_, list_key);
  if (list_key == "quarantine") {
    // A first pass releases the locks before the list is saved. It uses EntryFile, as only a
    // `file` or a bare text can name something locked.
    for (const Json& entry : list) {
      std::string value = EntryFile(entry);
      if (!value.empty() && forms.count(ComparisonForm(value))) locks_.lock_file(value, false);
    }
  }
  Json kept = Json::array();
  std::vector<std::string> removed;
  for (const Json& entry : list) {
    // EntryValue also looks at `exe` and `title`, so records without a `file` can be matched here,
    // which Edit's remove does not do.
    std::string value = EntryValue(entry);
    if (value.empty() || !forms.count(ComparisonForm(value))) {
      kept.push_back(entry);
      continue;
    }
    removed.push_back(value);
    if (list_key == "white_list" && sync_driver_) sync_driver_(value, false);
  }
  // Nothing matched, so the configuration is not rewritten and no log entry appears.
  if (removed.empty()) return false;
  try {
    config_.PutAndSave(list_key, kept);
  } catch (const ConfigSaveError&) {
    // Still listed, so locked again.
    if (list_key == "quarantine") {
      // Goes through the unchanged `list` with the same test as the release above, so exactly the
      // same entries are locked again.
      for (const Json& entry : list) {
        std::string value = EntryFile(entry);
        if (!value.empty() && forms.count(ComparisonForm(value))) locks_.lock_file(value, true);
      }
    }
    if (list_key == "white_list" && sync_driver_) {
      for (const std::string& value : removed) sync_driver_(value, true);
    }
    throw;
  }
  log_.Write("INFO", "Config Update", {.detail = ListDetail(list_key, "remove", removed)});
  return true;
}

bool NamedLists::add_popup_rule(const Json& rule) {
  if (!rule.is_object() || rule.empty()) return false;
  if (DumpCompact(rule).size() > ConfigLimits::kPopupRuleBytes) {
    throw ConfigValueError("a pop-up rule has at most " +
                           std::to_string(ConfigLimits::kPopupRuleBytes) + " bytes");
  }
  // A missing key reads as null, so two rules that both lack `title` agree on it, while a missing
  // `title` and an empty one differ. Other keys are not compared: a rule differing only in those
  // counts as stored already.
  auto text = [](const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? Json() : *it;
  };
  std::lock_guard lock(edit_mutex_);
  Json list = config_.List("block_list");
  for (const Json& stored : list) {
    if (!stored.is_object()) continue;
    if (text(stored, "exe") == text(rule, "exe") && text(stored, "class") == text(rule, "class") &&
        text(stored, "title") == text(rule, "title")) {
      return false;
    }
  }
  list.push_back(rule);
  // `list` is a local copy, so when the limit check throws, the stored rules are untouched.
  CheckListLimits("block_list", list);
  config_.PutAndSave("block_list", list);
  log_.Write("INFO", "Config Update", {.detail = "List [block_list] add: " + DetailText(rule)});
  return true;
}

bool NamedLists::extract_list_items(const Json& paths, const std::string& dest_dir,
                                    const std::vector<std::string>& own_folders) {
  if (dest_dir.empty() || !platform::IsDirectory(dest_dir)) return false;
  // The folder is judged by where it really is: a link into the program's
  // folder counts as that folder.
  const std::string dest = platform::CanonicalPath(dest_dir).value_or(dest_dir);
  for (const std::string& own : own_folders) {
    if (own.empty()) continue;
    std::string own_real = platform::CanonicalPath(own).value_or(own);
    // Tests the resolved paths and also the paths as given; either one lying within an own folder
    // is enough to refuse. If a path cannot be resolved, the given text stands in for it.
    if (Rules::IsWithin(ComparisonForm(dest), ComparisonForm(own_real)) ||
        Rules::IsWithin(ComparisonForm(dest_dir), ComparisonForm(own))) {
      log_.Warn("extract_list_items", "cannot copy into the program's own folder " + own,
                {.target = dest_dir});
      return false;
    }
  }
  const std::string dest_form = ComparisonForm(dest_dir);
  std::set<std::string> quarantined;
  // ListCopy holds the edit mutex only while it copies, so the file copies below, which can take
  // long, do not hold up list edits.
  for (const Json& entry : ListCopy("quarantine")) {
    std::string file = EntryFile(entry);
    if (!file.empty()) quarantined.insert(ComparisonForm(file));
  }
  bool any = false;
  for (const std::string& listed : NormListPaths(paths)) {
    // Needs an exact entry: a file inside a quarantined folder is refused unless it is listed
    // itself.
    if (!quarantined.count(ComparisonForm(listed))) {
      log_.Warn("extract_list_items", "not in the quarantine list", {.source = listed});
      continue;
    }
    auto source = NormPath(listed, true);
    if (!source) continue;
    std::string name = BaseName(*source);
    std::string target = name.empty() ? std::string() : FreeTargetName(dest_dir, name);
    std::string error;
    bool copied = false;
    if (name.empty()) {
      error = "cannot extract a drive root";
    } else if (Rules::IsWithin(dest_form, ComparisonForm(*source))) {
      error = "cannot copy " + *source + " into itself";
    } else {
      // The source stays unlocked for the whole copy, then is locked again.
      QuarantineLocks::ScopedRelease released(locks_, *source);
      copied = platform::CopyFileOrTree(*source, target, &error);
    }
    if (copied) {
      any = true;
      log_.Write("INFO", "File Extract", {.source = *source, .target = target, .operate = true});
    } else {
      log_.Warn("extract_list_items", error, {.source = *source});
    }
  }
  return any;
}

Json NamedLists::ListCopy(const std::string& list_key) {
  // NoteMovedLocked relies on this lock being held, since it changes a list that is then written
  // back.
  std::lock_guard lock(edit_mutex_);
  Json list = ListOf(config_, list_key);
  // Writes only when a mark changed, so repeated calls with no moved files cause no saves.
  if (list_key == "quarantine" && NoteMovedLocked(&list)) {
    config_.Put(list_key, list);
    config_.Save();
  }
  return list;
}

bool NamedLists::NoteMovedLocked(Json* list) {
  std::map<std::string, std::string> moved;  // comparison form -> where the file is now
  for (const auto& file : locks_.Moved()) moved[ComparisonForm(file.key)] = file.now;
  bool changed = false;
  for (Json& entry : *list) {
    if (!entry.is_object()) continue;
    std::string file = EntryFile(entry);
    auto it = file.empty() ? moved.end() : moved.find(ComparisonForm(file));
    // A reported entry gets the new place, written only if it differs. An entry no longer reported
    // loses its mark. A second call in the same state therefore returns false.
    if (it != moved.end()) {
      if (!entry.contains("moved_to") || entry["moved_to"] != it->second) {
        entry["moved_to"] = it->second;
        changed = true;
      }
    } else if (entry.erase("moved_to") > 0) {
      changed = true;
    }
  }
  return changed;
}

std::shared_ptr<const std::vector<std::string>> NamedLists::WhitelistForms() const {
  // Asked for every scanned file: the list is copied only when the
  // settings changed since the forms were made.
  {
    // The generation is read before cache_mutex_ is taken, so no call into the configuration
    // happens while that mutex is held.
    const uint64_t now = config_.Generation();
    std::lock_guard cache(cache_mutex_);
    if (cached_forms_ && cached_generation_ == now) return cached_forms_;
  }
  uint64_t generation = 0;
  Json list;
  // Value hands out the list together with its generation, so the forms made below are filed under
  // the settings they came from, even if those change meanwhile.
  Json value = config_.Value("white_list", &generation);
  list = value.is_array()                         ? std::move(value)
         : value.is_string() || value.is_object() ? Json::array({value})
                                                  : Json::array();
  auto forms = std::make_shared<std::vector<std::string>>();
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;  // bare texts do not count here
    auto file = entry.find("file");
    if (file == entry.end() || !file->is_string() || file->get_ref<const std::string&>().empty())
      continue;
    std::string form = ComparisonForm(file->get_ref<const std::string&>());
    if (!form.empty()) forms->push_back(std::move(form));
  }
  std::lock_guard cache(cache_mutex_);
  // A slower thread must not replace newer forms: if it read generation 7 and another has stored
  // 8, the cache stays at 8 and this call returns its own forms for 7.
  if (!cached_forms_ || generation > cached_generation_) {
    cached_generation_ = generation;
    cached_forms_ = forms;
  }
  return forms;
}

bool NamedLists::is_in_whitelist(const std::string& file_path) const {
  auto path = NormListPath(Json(file_path));
  if (!path) return false;
  const std::string form = ComparisonForm(*path);
  // Held here: a range-for over `*WhitelistForms()` would let the snapshot go
  // before the loop when another thread replaces the cached one.
  const auto forms = WhitelistForms();
  for (const std::string& listed : *forms) {
    // Both sides are comparison forms. A listed folder covers what lies below it, so one match is
    // enough and the order of the list does not matter.
    if (Rules::IsWithin(form, listed)) return true;
  }
  return false;
}

void NamedLists::init_whitelist(const std::string& file_zuvo) {
  // An ordinary add, so calling it again with a path already listed changes nothing and saves
  // nothing.
  manage_named_list("white_list", Json::array({file_zuvo}), "add");
}

}  // namespace zuvo

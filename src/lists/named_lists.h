// The user-edited lists of the configuration: `white_list` (paths every scan
// and protection skips), `quarantine` (files kept locked) and `block_list`
// (pop-up rules). Adds and removes entries, keeps the whitelist and the
// quarantine apart, tests paths against the whitelist and copies quarantined
// files out.
#ifndef ZUVO_LISTS_NAMED_LISTS_H_
#define ZUVO_LISTS_NAMED_LISTS_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/config_store.h"
#include "core/event_log.h"
#include "core/json.h"
#include "lists/quarantine_locks.h"

namespace zuvo {

// A list edit named a relative path: the program's working folder means
// nothing to the user, so such a path is refused rather than resolved.
class RelativeListPathError : public std::invalid_argument {
 public:
  explicit RelativeListPathError(const std::string& path)
      : std::invalid_argument("not a full path: " + path), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A lock operation with the shape of lock_file: (path, lock).
using LockFunc = std::function<void(const std::string& path, bool lock)>;
// Tells the driver about a whitelist change; false while no driver listens.
using DriverWhitelistSync = std::function<bool(const std::string& path, bool add)>;
// Detection names by the path they were found in.
using DetectionLabels = std::map<std::string, std::string>;

class NamedLists {
 public:
  // List edits run one at a time under this object's own lock; inside it
  // they call the quarantine locks, the driver sync, the configuration and
  // the log, none of which calls back.
  NamedLists(ConfigStore& config, EventLog& log, QuarantineLocks& locks,
             DriverWhitelistSync sync_driver);
  NamedLists(const NamedLists&) = delete;
  NamedLists& operator=(const NamedLists&) = delete;

  // `files`: one path or a list of paths. `action`: "add" or "remove".
  // Gives the number of entries added or removed. A relative path throws
  // RelativeListPathError, and an add over the list's limits (ConfigLimits)
  // ConfigValueError, before anything changes; a save that fails undoes the
  // edit, locks included, and throws ConfigSaveError. A drive root or the
  // filesystem root is never whitelisted (it would hide every file from
  // every scan): it is refused with a WARN entry.
  int manage_named_list(const std::string& list_key, const Json& files,
                        const std::string& action = "add",
                        std::optional<LockFunc> lock_func = std::nullopt);
  // Quarantines a file a protection judged: locked first (only while it is
  // still the file `judged`, see QuarantineLocks::LockJudged) and listed
  // only once locked, so the list never shows a file that stays usable.
  // 1 when this call listed it, 0 when it was listed already, -1 with the
  // reason when it could not be locked. The entry keeps `label`, the
  // detection name, when there is one.
  int quarantine_judged(const std::string& path, const platform::FileIdentity& judged,
                        const std::string& label, std::string* error);
  // Quarantines `files` as manage_named_list does, keeping with each new
  // entry (as its `label`) the detection name `labels` gives for its path,
  // so the name outlives the scan and the program.
  int quarantine_found(const Json& files, const DetectionLabels& labels);
  // Trusts `files` and only then takes them out of the quarantine, so file
  // protection, which skips whitelisted files, never sees them released and
  // untrusted. Gives the number of quarantine entries removed.
  int allow_list_items(const Json& files);
  // Appends a pop-up rule ({exe, class, title}) to `block_list`. False for
  // an empty or absent rule and for one equal in all three texts to a
  // stored rule. A rule or list over its limits throws ConfigValueError,
  // a failed save ConfigSaveError; nothing is kept then.
  bool add_popup_rule(const Json& rule);
  // True when the list became shorter (ConfigSaveError, nothing changed,
  // when that could not be saved).
  bool remove_list_items(const std::string& list_key, const Json& paths_to_remove);
  // Copies each quarantined path into `dest_dir` (never over an existing
  // name); the source stays listed and locked. A path the quarantine does not
  // list, and a `dest_dir` inside one of `own_folders` (the program's own and
  // its data folder, whose files it serves or trusts), are refused with a
  // WARN entry. True when at least one copy succeeded.
  bool extract_list_items(const Json& paths, const std::string& dest_dir,
                          const std::vector<std::string>& own_folders);
  // True when the path or a folder above it is whitelisted.
  bool is_in_whitelist(const std::string& file_path) const;
  // Lists the program's own executable.
  void init_whitelist(const std::string& file_zuvo);
  // A copy of a list taken between edits, never in the middle of one: the
  // relock pass works from it, so a file an edit has just released is
  // either still listed (and the pass sees the release) or gone. For the
  // quarantine it first brings the marks of moved files up to date: an
  // entry whose locked file was renamed or moved gets `moved_to`, where the
  // file is now ("" when unknown; it stays locked and listed under `file`),
  // and loses the mark when the file is back.
  Json ListCopy(const std::string& list_key);

 private:
  // The whitelist's records as comparison forms, redone only when the
  // configuration changed: scans test every file against it.
  std::shared_ptr<const std::vector<std::string>> WhitelistForms() const;
  // One edit of a list. `labels` names detections for new quarantine
  // entries; `release_quarantine` false keeps a newly trusted path in the
  // quarantine for the caller to release.
  int Edit(const std::string& list_key, const Json& files, const std::string& action,
           std::optional<LockFunc> lock_func, const DetectionLabels* labels,
           bool release_quarantine = true);
  // Sets or clears `moved_to` in the quarantine's entries; true on a change.
  bool NoteMovedLocked(Json* list);

  ConfigStore& config_;
  EventLog& log_;
  QuarantineLocks& locks_;
  DriverWhitelistSync sync_driver_;
  std::mutex edit_mutex_;           // one read-modify-write of a list at a time
  mutable std::mutex cache_mutex_;  // taken last, alone
  mutable uint64_t cached_generation_ = 0;
  mutable std::shared_ptr<const std::vector<std::string>> cached_forms_;
};

// A list path in normalised form, or nothing for texts that are empty, not
// text, not UTF-8 or hold NUL characters.
std::optional<std::string> NormListPath(const Json& value);
// The value an entry is matched by: a record's `file` (or, for pop-up rules,
// `exe`, then `title`), or a bare text. Empty when it has none.
std::string EntryValue(const Json& entry);
// "a.exe" in a folder holding a.exe and "a (1).exe" becomes "a (2).exe".
std::string FreeTargetName(const std::string& folder, const std::string& name);

}  // namespace zuvo

#endif  // ZUVO_LISTS_NAMED_LISTS_H_

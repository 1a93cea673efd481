// The "@reboot" lines of the user's crontab. A line switched off is kept as
// a comment behind our marker, so it can come back; crontab reads the
// table and installs a whole new one.

#include <mutex>
#include <optional>

#include "platform/autostart_source.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {
namespace {

using Rules = NativePathRules;

constexpr std::string_view kPrefix = "cron|";
constexpr std::string_view kRebootPrefix = "@reboot";
constexpr std::string_view kCronOffMarker = "#zuvo-disabled ";
constexpr char kTableFileName[] = "zuvo-crontab";

struct CronStart {
  std::string command;
  bool enabled = true;
};

std::optional<CronStart> CronStartOf(std::string_view line) {
  std::string text = Trim(line);
  bool enabled = true;
  if (text.starts_with(kCronOffMarker)) {
    enabled = false;
    text = Trim(text.substr(kCronOffMarker.size()));
  }
  if (!text.starts_with(kRebootPrefix) || text.size() == kRebootPrefix.size() ||
      (text[kRebootPrefix.size()] != ' ' && text[kRebootPrefix.size()] != '\t')) {
    return std::nullopt;
  }
  std::string command = Trim(text.substr(kRebootPrefix.size()));
  if (command.empty()) return std::nullopt;
  return CronStart{command, enabled};
}

// The table with the start of `command` changed; nothing when it holds none.
std::optional<std::string> ChangedTable(const std::string& table, const std::string& command,
                                        AutostartChange change) {
  std::string updated;
  bool found = false;
  for (const std::string& line : Lines(table)) {
    std::optional<CronStart> start = CronStartOf(line);
    if (!start || start->command != command) {
      updated += line + "\n";
      continue;
    }
    found = true;
    if (change == AutostartChange::kRemove) continue;
    std::string reboot = std::string(kRebootPrefix) + " " + command;
    updated += (change == AutostartChange::kEnable ? "" : std::string(kCronOffMarker)) + reboot;
    updated += "\n";
  }
  if (!found) return std::nullopt;
  return updated;
}

// crontab -l exits non-zero with "no crontab for {user}" when there is none.
bool SaysNoTable(const CommandResult& result) {
  return result.started && result.exit_code != 0 &&
         result.output.find("no crontab for") != std::string::npos;
}

class CrontabSource : public Autostart::Source {
 public:
  CrontabSource(Folders folders, CommandRunner run, std::string work_folder)
      : folders_(std::move(folders)), run_(std::move(run)), work_folder_(std::move(work_folder)) {}

  AutostartListing List() override {
    AutostartListing listing;
    const std::vector<std::string> argv = {"crontab", "-l"};
    CommandResult listed = run_(argv);
    // No crontab, or no cron at all, is nothing to list.
    if (!listed.started || SaysNoTable(listed)) return listing;
    if (std::string problem = CommandProblem(argv, listed); !problem.empty()) {
      listing.problems.push_back(std::move(problem));
      return listing;
    }
    for (const std::string& line : Lines(listed.output)) {
      std::optional<CronStart> start = CronStartOf(line);
      if (!start) continue;
      AutostartItem item;
      item.kind = AutostartKind::kCrontabLine;
      item.scope = AutostartScope::kUser;
      item.id = std::string(kPrefix) + start->command;
      item.name = start->command;
      item.command_line = start->command;
      item.enabled = start->enabled;
      listing.items.push_back(std::move(item));
    }
    return listing;
  }

  bool Claims(std::string_view id) const override { return id.starts_with(kPrefix); }

  AutostartStatus Change(const std::string& id, AutostartChange change) override {
    std::string command = id.substr(kPrefix.size());
    // One edit at a time: each reads, changes and installs the whole table.
    std::lock_guard lock(mutex_);
    const std::vector<std::string> argv = {"crontab", "-l"};
    CommandResult listed = run_(argv);
    if (SaysNoTable(listed)) return AutostartStatus::Failed("no crontab to change");
    if (std::string problem = CommandProblem(argv, listed); !problem.empty()) {
      return AutostartStatus::Failed(problem);
    }
    std::optional<std::string> updated = ChangedTable(listed.output, command, change);
    if (!updated) return AutostartStatus::Failed("not a listed start: @reboot " + command);
    return Install(*updated);
  }

 private:
  // crontab installs a whole file by its name: it is written where no other
  // user may replace it (the program's own folder, or else the user's folder
  // reached without following a link), and removed once installed.
  AutostartStatus Install(const std::string& table) {
    const bool own = !work_folder_.empty();
    const std::string where = own ? work_folder_ : folders_.config;
    const std::string file = Rules::Join(where, kTableFileName);
    std::string error;
    std::unique_ptr<FolderHandle> folder =
        OpenBelow(own ? work_folder_ : folders_.base, where, /*make=*/true, &error);
    if (!folder ||
        !folder->WriteFile(kTableFileName, table, std::nullopt, /*owner_only=*/true, &error)) {
      return AutostartStatus::Failed(file + ": " + error);
    }
    std::optional<FolderHandle::Facts> written = folder->Inspect(kTableFileName);
    AutostartStatus installed = RunToSuccess(run_, {"crontab", file});
    if (written) folder->RemoveFile(kTableFileName, written->identity, nullptr);
    if (!installed.ok()) {
      return AutostartStatus::Failed("crontab refused the change: " + installed.reason());
    }
    return AutostartStatus::Done();
  }

  const Folders folders_;
  const CommandRunner run_;
  const std::string work_folder_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Autostart::Source> MakeCrontabSource(Folders folders, CommandRunner run,
                                                     std::string work_folder) {
  return std::make_unique<CrontabSource>(std::move(folders), std::move(run),
                                         std::move(work_folder));
}

}  // namespace zuvo::platform::autostart

// Scheduled tasks, as "schtasks /query /fo csv /v" lists them, changed
// through schtasks.

#include <string_view>

#include "platform/autostart_source.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {
namespace {

constexpr std::string_view kPrefix = "tsk|";
// Columns of the verbose listing.
constexpr size_t kNameColumn = 1;
constexpr size_t kStatusColumn = 3;
constexpr size_t kCommandColumn = 8;

// The system's own tasks live in its folder of the task library.
bool IsSystemTask(std::string_view name) {
  return AsciiLower(name).starts_with("\\microsoft\\windows\\");
}

std::vector<AutostartItem> TasksFromCsv(std::string_view text) {
  std::vector<AutostartItem> items;
  std::vector<std::vector<std::string>> rows = ParseCsv(text);
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    if (row.size() <= kCommandColumn) continue;
    const std::string& name = row[kNameColumn];
    const std::string& command = row[kCommandColumn];
    if (Trim(name).empty() || Trim(command).empty() || command == "N/A") continue;
    // schtasks repeats its header before each folder's tasks.
    if (name == "TaskName") continue;
    size_t slash = name.rfind('\\');
    AutostartItem item;
    item.kind = AutostartKind::kScheduledTask;
    item.scope = AutostartScope::kSystem;
    item.id = std::string(kPrefix) + name;
    item.name = slash == std::string::npos ? name : name.substr(slash + 1);
    item.command_line = command;
    item.enabled = row[kStatusColumn] != "Disabled";
    // The system's own, whose commands often hide its folder behind %windir%.
    item.system_owned =
        IsSystemTask(name) || AsciiLower(command).find("windows") != std::string::npos;
    items.push_back(std::move(item));
  }
  return items;
}

class TaskSource : public Autostart::Source {
 public:
  explicit TaskSource(CommandRunner run) : run_(std::move(run)) {}

  AutostartListing List() override {
    const std::vector<std::string> argv = {"schtasks", "/query", "/fo", "csv", "/v"};
    CommandResult result = run_(argv);
    AutostartListing listing;
    // What it printed before it failed is listed all the same.
    if (result.started) listing.items = TasksFromCsv(result.output);
    if (std::string problem = CommandProblem(argv, result); !problem.empty()) {
      listing.problems.push_back(std::move(problem));
    }
    return listing;
  }

  bool Claims(std::string_view id) const override { return id.starts_with(kPrefix); }

  AutostartStatus Change(const std::string& id, AutostartChange change) override {
    std::string name = id.substr(kPrefix.size());
    if (name.empty()) return AutostartStatus::Failed("malformed id: " + id);
    if (IsSystemTask(name)) return AutostartStatus::Failed("needed by the system: " + name);
    if (change == AutostartChange::kRemove) {
      return RunToSuccess(run_, {"schtasks", "/delete", "/tn", name, "/f"});
    }
    const char* state = change == AutostartChange::kEnable ? "/enable" : "/disable";
    return RunToSuccess(run_, {"schtasks", "/change", "/tn", name, state});
  }

 private:
  const CommandRunner run_;
};

}  // namespace

std::unique_ptr<Autostart::Source> MakeTaskSource(CommandRunner run) {
  return std::make_unique<TaskSource>(std::move(run));
}

}  // namespace zuvo::platform::autostart

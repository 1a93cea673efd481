#include "platform/autostart_source.h"

#include <sstream>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo::platform::autostart {

using Rules = NativePathRules;

Folders Folders::From(const AutostartSetup& setup) {
  Folders folders;
  folders.root = setup.system_root;
  if (!setup.home.empty()) {
    folders.base = setup.home;
    folders.config = Rules::Join(setup.home, ".config");
    return folders;
  }
  std::optional<std::string> xdg = GetEnv("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) {
    folders.base = *xdg;
    folders.config = *xdg;
    return folders;
  }
  folders.base = GetEnv("HOME").value_or("");
  folders.config = Rules::Join(folders.base, ".config");
  return folders;
}

std::string Folders::UserAutostart() const {
  return Rules::Join(config, "autostart");
}

std::string Folders::SystemAutostart() const {
  return Rules::Join(root, "etc/xdg/autostart");
}

std::vector<std::string> Folders::UnitFolders(bool user) const {
  if (user) {
    return {Rules::Join(config, "systemd/user"), Rules::Join(root, "etc/systemd/user"),
            Rules::Join(root, "usr/lib/systemd/user")};
  }
  return {Rules::Join(root, "etc/systemd/system"), Rules::Join(root, "usr/lib/systemd/system"),
          Rules::Join(root, "lib/systemd/system")};
}

std::string CommandProblem(const std::vector<std::string>& argv, const CommandResult& result) {
  if (!result.started) return "cannot run " + argv[0] + ": " + result.error;
  if (result.timed_out) return argv[0] + " did not finish in time";
  if (result.exit_code == 0) return {};
  std::string said = Trim(result.output);
  return argv[0] + " failed (exit code " + std::to_string(result.exit_code) + ")" +
         (said.empty() ? "" : ": " + said);
}

AutostartStatus RunToSuccess(const CommandRunner& run, const std::vector<std::string>& argv) {
  std::string problem = CommandProblem(argv, run(argv));
  return problem.empty() ? AutostartStatus::Done() : AutostartStatus::Failed(problem);
}

std::unique_ptr<FolderHandle> OpenBelow(const std::string& base, const std::string& folder,
                                        bool make, std::string* error,
                                        FolderHandle::Outcome* outcome_out) {
  FolderHandle::Outcome ignored;
  FolderHandle::Outcome& outcome = outcome_out ? *outcome_out : ignored;
  outcome = FolderHandle::Outcome::kFailed;
  if (!make) return FolderHandle::OpenWithoutLinks(folder, base, &outcome, error);
  std::string form = ComparablePath(folder);
  std::string base_form = ComparablePath(base);
  if (base_form.empty() || form.size() < base_form.size() ||
      form.compare(0, base_form.size(), base_form) != 0) {
    *error = folder + " is not below " + base;
    return nullptr;
  }
  if (!IsDirectory(base) && !CreateDirectories(base, error)) return nullptr;
  std::unique_ptr<FolderHandle> at = FolderHandle::Open(base, &outcome, error);
  std::istringstream names(folder.substr(std::min(folder.size(), base.size())));
  std::string name;
  while (at && std::getline(names, name, '/')) {
    if (name.empty() || name == ".") continue;
    at = at->OpenOrMakeChild(name, &outcome, error);
    if (!at && outcome == FolderHandle::Outcome::kNotFollowed) {
      *error = "a symbolic link is on the path (" + name + "); links are not followed";
    }
  }
  return at;
}

std::string ComparablePath(std::string_view path) {
  std::string cwd = Rules::IsAbsolute(path) ? std::string() : CurrentDirectory();
  return Rules::ComparisonForm(path, cwd);
}

std::string Trim(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(b, e - b + 1));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::vector<std::string>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  auto end_row = [&] {
    if (any || !field.empty()) {
      row.push_back(std::move(field));
      rows.push_back(std::move(row));
    }
    row.clear();
    field.clear();
    any = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\n') {
      end_row();
    } else if (c != '\r') {
      field += c;
      any = true;
    }
  }
  end_row();
  return rows;
}

}  // namespace zuvo::platform::autostart

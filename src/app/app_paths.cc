/*
 * Takes the root folders from environment variables or the platform's defaults, then joins the
 * remaining paths onto those roots and onto the executable's folder, so the roots have to be
 * settled first.
 */
#include "app/app_paths.h"

#include "core/paths.h"
#include "platform/environment.h"

namespace zuvo {

AppPaths AppPaths::FromEnvironment(std::optional<std::string> program) {
  AppPaths p;
  std::string exe = program.value_or(platform::ExecutablePath());
  p.file_zuvo = NormPath(exe, false).value_or(exe);
  std::string program_folder = ParentPath(p.file_zuvo);

  // A variable that is set but empty counts as unset: an empty TEMP gives the platform's default
  // rather than an empty path for others to build on.
  auto env = [](const char* name) {
    auto v = platform::GetEnv(name);
    return v && !v->empty() ? v : std::nullopt;
  };
  platform::DefaultFolders defaults = platform::GetDefaultFolders(env("USERNAME").value_or(""));
  p.path_config = env("ALLUSERSPROFILE").value_or(defaults.config);
  p.path_system = env("SYSTEMROOT").value_or(defaults.system);
  p.path_user = env("USERPROFILE").value_or(defaults.user_profile);
  p.path_temp = env("TEMP").value_or(defaults.temp);

  p.path_data = JoinPath(p.path_config, "ZUVO");
  p.file_config = JoinPath(p.path_data, "Config.json");
  p.file_log = JoinPath(p.path_data, "Report.json");
  p.path_interface = JoinPath(program_folder, "Interface");
  p.path_properties = JoinPath(JoinPath(program_folder, "Engine"), "Properties");
  p.path_heuristic = JoinPath(JoinPath(program_folder, "Engine"), "Heuristic");
  return p;
}

}  // namespace zuvo

#include "app/app_paths.h"

#include "core/paths.h"
#include "platform/environment.h"

namespace zuvo {

AppPaths AppPaths::FromEnvironment(std::vector<std::string> args, std::optional<std::string> program) {
  AppPaths p;
  std::string exe = program.value_or(platform::ExecutablePath());
  p.file_zuvo = NormPath(exe, false).value_or(exe);
  p.args_zuvo = std::move(args);
  p.path_zuvo = ParentPath(p.file_zuvo);
  p.pid_zuvo = platform::ProcessId();

  auto env = [](const char* name) {
    auto v = platform::GetEnv(name);
    return v && !v->empty() ? v : std::nullopt;
  };
  platform::DefaultFolders defaults =
      platform::GetDefaultFolders(env("USERNAME").value_or(""));
  p.path_appdata = env("APPDATA");
#if !defined(_WIN32)
  if (!p.path_appdata) p.path_appdata = defaults.app_data;
#endif
  p.path_name = env("USERNAME").value_or(defaults.user_name);
  p.path_temp = env("TEMP").value_or(defaults.temp);
  p.path_config = env("ALLUSERSPROFILE").value_or(defaults.config);
  auto system = env("SYSTEMROOT");
  p.path_system = system.value_or(defaults.system);
  p.path_systemp = system ? JoinPath(*system, "Temp") : defaults.system_temp;
  p.path_user = env("USERPROFILE").value_or(defaults.user_profile);

  p.path_data = JoinPath(p.path_config, "ZUVO");
  p.file_config = JoinPath(p.path_data, "Config.json");
  p.file_log = JoinPath(p.path_data, "Report.json");
  p.path_interface = JoinPath(p.path_zuvo, "Interface");
  p.path_properties = JoinPath(JoinPath(p.path_zuvo, "Engine"), "Properties");
  p.path_heuristic = JoinPath(JoinPath(p.path_zuvo, "Engine"), "Heuristic");
  p.path_protect = JoinPath(JoinPath(p.path_zuvo, "Plugins"), "Filter");
  p.path_drivers = JoinPath(p.path_protect, "ZUVO_Driver.sys");
  return p;
}

}  // namespace zuvo

// The program's folders and files, resolved once at start from the
// environment (with the platform's fallbacks).
#ifndef ZUVO_APP_APP_PATHS_H_
#define ZUVO_APP_APP_PATHS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

struct AppPaths {
  std::string file_zuvo;   // the program's own executable
  std::vector<std::string> args_zuvo;
  std::string path_zuvo;   // the program folder
  uint32_t pid_zuvo = 0;
  std::optional<std::string> path_appdata;
  std::string path_name;
  std::string path_temp;
  std::string path_config;  // machine-wide data folder
  std::string path_system;
  std::string path_user;
  std::string path_systemp;
  std::string path_data;    // path_config/ZUVO
  std::string file_config;
  std::string file_log;
  std::string path_interface;
  std::string path_properties;
  std::string path_heuristic;
  std::string path_protect;
  std::string path_drivers;

  // Resolves every path from the environment; `program` overrides the
  // executable's own path (tests run from elsewhere).
  static AppPaths FromEnvironment(std::vector<std::string> args,
                                  std::optional<std::string> program = std::nullopt);
};

}  // namespace zuvo

#endif  // ZUVO_APP_APP_PATHS_H_

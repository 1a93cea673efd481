// The program's folders and files, resolved once at start from the
// environment (with the platform's fallbacks).
#ifndef ZUVO_APP_APP_PATHS_H_
#define ZUVO_APP_APP_PATHS_H_

#include <optional>
#include <string>

namespace zuvo {

struct AppPaths {
  std::string file_zuvo;    // the program's own executable
  std::string path_config;  // machine-wide data folder
  std::string path_system;  // the system folder
  std::string path_user;    // the user's home
  std::string path_temp;    // the user's temporary folder
  std::string path_data;    // path_config/ZUVO
  std::string file_config;
  std::string file_log;
  std::string path_interface;
  std::string path_properties;
  std::string path_heuristic;

  // Resolves every path from the environment; `program` overrides the
  // executable's own path (tests run from elsewhere).
  static AppPaths FromEnvironment(std::optional<std::string> program = std::nullopt);
};

}  // namespace zuvo

#endif  // ZUVO_APP_APP_PATHS_H_

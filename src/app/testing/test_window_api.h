// The application object as the tests build it.
#ifndef ZUVO_APP_TESTING_TEST_WINDOW_API_H_
#define ZUVO_APP_TESTING_TEST_WINDOW_API_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window_api.h"
#include "core/paths.h"

namespace zuvo::testing {

// Paths from the environment (the test points ALLUSERSPROFILE at a temporary
// folder), the executable in `bin_dir`, no background loops, and the
// configuration and the log loaded.
inline std::unique_ptr<WindowAPI> MakeTestWindowAPI(const std::string& bin_dir,
                                                    std::vector<std::string> args = {}) {
  AppPaths paths = AppPaths::FromEnvironment(std::move(args), JoinPath(bin_dir, "zuvo"));
  auto api = std::make_unique<WindowAPI>(paths);
  api->init_variables(false);
  api->load_config();
  api->load_logs();
  return api;
}

}  // namespace zuvo::testing

#endif  // ZUVO_APP_TESTING_TEST_WINDOW_API_H_

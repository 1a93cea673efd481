// Runs a system command from an argument vector: no shell, no console window,
// standard output and error captured together.
#ifndef ZUVO_PLATFORM_COMMAND_H_
#define ZUVO_PLATFORM_COMMAND_H_

#include <string>
#include <vector>

namespace zuvo::platform {

struct CommandResult {
  bool started = false;   // false when the program could not be run at all
  int exit_code = -1;
  std::string output;     // standard output and error, as the program wrote them
  std::string error;      // why it could not be started
};

CommandResult RunCommand(const std::vector<std::string>& argv);

// Quotes one argument so that CommandLineToArgvW reads it back unchanged.
std::string QuoteWindowsArgument(const std::string& arg);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_COMMAND_H_

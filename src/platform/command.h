// Runs a system command from an argument vector: no shell, no console window,
// standard output and error captured together.
#ifndef ZUVO_PLATFORM_COMMAND_H_
#define ZUVO_PLATFORM_COMMAND_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::platform {

struct CommandResult {
  bool started = false;  // false when the program could not be run at all
  int exit_code = -1;
  std::string output;      // standard output and error, as the program wrote them
  std::string error;       // why it could not be started
  bool timed_out = false;  // still running at the time limit, and ended then
};

CommandResult RunCommand(const std::vector<std::string>& argv);
// The same, waiting at most `limit`: a command still running then is
// killed (timed_out), with what it wrote so far kept.
CommandResult RunCommandWithin(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit);

// Starts a program without waiting for it, its output going nowhere; false
// when it could not be started.
bool StartCommand(const std::vector<std::string>& argv);

// Quotes one argument so that CommandLineToArgvW reads it back unchanged.
std::string QuoteWindowsArgument(const std::string& arg);

// Splits a command line into arguments the way CommandLineToArgvW does (on
// Windows it is that call). Nothing when the split fails.
std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line);
// The same rules written out, for systems without CommandLineToArgvW.
std::vector<std::string> SplitCommandLineByWindowsRules(const std::string& line);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_COMMAND_H_

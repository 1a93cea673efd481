// The program's arguments, read once. Arguments are whole words matched
// anywhere in the list; "-scan" takes the argument right after it, as is.
#ifndef ZUVO_APP_COMMAND_LINE_H_
#define ZUVO_APP_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

namespace zuvo {

struct CommandLine {
  bool hide = false;                     // "-h" or "-hide": start with the window hidden
  bool quit = false;                     // "-quit"
  bool headless = false;                 // "-headless": no window; the page's address is printed
  bool scan = false;                     // "-scan" is present...
  std::optional<std::string> scan_path;  // ...with this path after it

  static CommandLine Parse(const std::vector<std::string>& args);
};

// Commands between instances.
enum InstanceCommand : uint64_t { kCommandScan = 1, kCommandShow = 2, kCommandQuit = 3 };

// What a later instance sends the running one: "-quit" wins over "-scan",
// and "-scan" over everything else. Nothing is sent for a "-scan" with no
// path after it.
struct ForwardedCommand {
  InstanceCommand command;
  std::string payload;  // the scan path as UTF-8 with one NUL at its end
  bool bring_to_front;
};
std::optional<ForwardedCommand> CommandToForward(const CommandLine& command_line);

// The path of a scan command's payload: NUL bytes at both ends stripped;
// nothing when the rest is not valid UTF-8.
std::optional<std::string> ScanPathFromPayload(const std::string& payload);

}  // namespace zuvo

#endif  // ZUVO_APP_COMMAND_LINE_H_

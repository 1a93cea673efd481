/*
 * Turns the argument list into flags, turns those flags into at most one command for the running
 * instance, and recovers the path from that command's payload on the receiving side.
 */
#include "app/command_line.h"

#include <algorithm>

#include "core/text.h"

namespace zuvo {

CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
  CommandLine line;
  auto has = [&](const char* word) {
    return std::find(args.begin(), args.end(), word) != args.end();
  };
  line.hide = has("-h") || has("-hide");
  line.quit = has("-quit");
  line.headless = has("-headless");
  auto scan = std::find(args.begin(), args.end(), "-scan");
  if (scan != args.end()) {
    line.scan = true;
    // The word after the first "-scan" is taken even if it is a switch: "-scan -hide" gives the
    // path "-hide" and also sets hide.
    if (scan + 1 != args.end()) line.scan_path = *(scan + 1);
  }
  return line;
}

std::optional<ForwardedCommand> CommandToForward(const CommandLine& line) {
  if (line.quit) return ForwardedCommand{kCommandQuit, "", false};
  if (line.scan) {
    if (!line.scan_path) return std::nullopt;
    return ForwardedCommand{kCommandScan, *line.scan_path + '\0', true};
  }
  return ForwardedCommand{kCommandShow, "", true};
}

std::optional<std::string> ScanPathFromPayload(const std::string& payload) {
  size_t begin = payload.find_first_not_of('\0');
  size_t end = payload.find_last_not_of('\0');
  // An empty or all-NUL payload has no begin, and substr would throw on npos.
  std::string path = begin == std::string::npos ? "" : payload.substr(begin, end - begin + 1);
  if (!IsValidUtf8(path)) return std::nullopt;
  return path;
}

}  // namespace zuvo

// Runs the lock tests' second program (zuvo_file_probe, built beside the
// test executables) and tells whether the system allowed its operation.
#ifndef ZUVO_TESTS_SUPPORT_FILE_PROBE_H_
#define ZUVO_TESTS_SUPPORT_FILE_PROBE_H_

#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/environment.h"
#include "platform/path_rules.h"

namespace zuvo::testing {

inline std::string FileProbeProgram() {
  std::string folder = platform::NativePathRules::Parent(platform::ExecutablePath());
#if defined(_WIN32)
  return platform::NativePathRules::Join(folder, "zuvo_file_probe.exe");
#else
  return platform::NativePathRules::Join(folder, "zuvo_file_probe");
#endif
}

struct ProbeResult {
  bool allowed = false;
  std::string output;
};

// `args`: the probe's arguments, for example {"write", path}.
inline ProbeResult RunFileProbe(std::vector<std::string> args) {
  args.insert(args.begin(), FileProbeProgram());
  platform::CommandResult r = platform::RunCommand(args);
  return {r.started && r.exit_code == 0, r.started ? r.output : r.error};
}

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_FILE_PROBE_H_

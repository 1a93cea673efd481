// What a process is: the file it runs, its name, and the files its command
// line names. No state; every call looks at the live system.
#ifndef ZUVO_PROCESSES_PROCESS_IDENTITY_H_
#define ZUVO_PROCESSES_PROCESS_IDENTITY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace zuvo {

// Drive letter -> its first device name, as QueryDosDeviceW answers.
using DosDeviceQuery = std::function<std::optional<std::string>(char drive_letter)>;

// \Device\HarddiskVolume3\x.exe -> C:\x.exe for the drive whose device is
// \Device\HarddiskVolume3; \??\C:\x.exe (the form Wine gives) -> C:\x.exe.
// Anything else comes back unchanged; an empty path gives empty text.
std::string device_path_to_drive(std::string_view path);
std::string device_path_to_drive(std::string_view path, const DosDeviceQuery& query);

struct ExeInfo {
  std::optional<std::string> name;  // the image's file name
  std::optional<std::string> path;  // its normalised full path (an existing file)
};
ExeInfo get_exe_info(uint32_t pid);

// The normalised image path of an open process; empty when it cannot be
// resolved or the file is gone.
std::string get_process_file(platform::ProcessHandle& process);

// The command line of an open process; empty on any failure.
std::string get_process_cmdline(platform::ProcessHandle& process);

// Candidate file paths named by a command line, without repeats, in the
// order found: quoted absolute paths; else the first path of an executable
// type; else what the arguments look like paths. Candidates are not checked
// against the disk.
std::vector<std::string> extract_paths_from_cmdline(std::string_view cmdline);

// Every file the arguments may name, in order and without repeats: each
// argument itself and the value glued to an option ("-f/tmp/x",
// "--file=x"), made absolute against `working_folder` when relative (and
// left out when relative and no folder is known). The first argument, the
// program, is not one of them. Not checked against the disk.
std::vector<std::string> paths_named_by_arguments(const std::vector<std::string>& args,
                                                  const std::string& working_folder);

// Whether the program runs what it is given: a shell with -c or a script,
// an interpreter, a loader of other programs (wine, mono, java -jar) or, on
// Windows, one of the hosts of scripts and libraries. Only such a process
// is ended for a detected file its command line names; any other merely
// names it (cat, ls, an editor).
bool runs_what_it_is_given(const std::string& image, const std::vector<std::string>& args);

}  // namespace zuvo

#endif  // ZUVO_PROCESSES_PROCESS_IDENTITY_H_

// The process's environment: variables, its own file and id, its arguments,
// and the folders a user's data lives in when no variable names them.
#ifndef ZUVO_PLATFORM_ENVIRONMENT_H_
#define ZUVO_PLATFORM_ENVIRONMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

std::optional<std::string> GetEnv(std::string_view name);
void SetEnv(std::string_view name, std::string_view value);

std::string ExecutablePath();
// "windows" or "linux": which system's words the page should use.
const char* SystemKind();
uint32_t ProcessId();

// The arguments after the program name, in UTF-8. On Windows they are read
// from the wide command line; `argv` is used elsewhere.
std::vector<std::string> CommandLineArgs(int argc, char** argv);

// Where the program's folders go when their variable is unset. On Windows
// these are the system's fixed defaults; on Linux the nearest user folders.
struct DefaultFolders {
  std::string user_name;     // USERNAME
  std::string app_data;      // APPDATA (empty: absent)
  std::string temp;          // TEMP
  std::string config;        // ALLUSERSPROFILE: the machine-wide data folder
  std::string system;        // SYSTEMROOT
  std::string system_temp;   // SYSTEMROOT's temporary folder
  std::string user_profile;  // USERPROFILE
};
DefaultFolders GetDefaultFolders(std::string_view user_name);

// Whether a display is available for windows and dialogs.
bool HasDisplay();

// For a windowed program that prints (zuvo.exe has no console of its own):
// standard output and error go to the console of the program that started
// it, when it was started from one. Output the parent already sends to a
// file or pipe stays there. Nothing to do on Linux.
void UseParentConsole();

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_ENVIRONMENT_H_

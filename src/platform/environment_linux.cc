/*
 * Answers from getenv, /proc and the password database. GetDefaultFolders and HasDisplay both read
 * variables through GetEnv, so a change made by SetEnv shows in their next result. The password
 * entry is consulted only where HOME or USER gives nothing.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/environment.h"

namespace zuvo::platform {

std::optional<std::string> GetEnv(std::string_view name) {
  // The view need not end in a null, so getenv gets a copy. The value is copied out too, since a
  // later setenv may invalidate the pointer.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void SetEnv(std::string_view name, std::string_view value) {
  setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

std::string ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

uint32_t ProcessId() {
  return static_cast<uint32_t>(getpid());
}

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

DefaultFolders GetDefaultFolders(std::string_view user_name) {
  DefaultFolders d;
  std::string home = GetEnv("HOME").value_or("");
  // An unset and an empty HOME are treated alike.
  if (home.empty()) {
    if (passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  d.user_name = GetEnv("USER").value_or("");
  if (d.user_name.empty()) {
    if (passwd* pw = getpwuid(getuid())) d.user_name = pw->pw_name;
  }
  // With home "/home/u" and neither variable set, these become "/home/u/.config" and
  // "/home/u/.local/share".
  std::string xdg_config = GetEnv("XDG_CONFIG_HOME").value_or(home + "/.config");
  std::string xdg_data = GetEnv("XDG_DATA_HOME").value_or(home + "/.local/share");
  d.app_data = xdg_config;
  d.temp = GetEnv("TMPDIR").value_or("/tmp");
  // The machine-wide folder when we may write there (a root service), else
  // the user's own data folder.
  d.config = access("/var/lib", W_OK) == 0 ? "/var/lib" : xdg_data;
  d.system = "/";
  d.system_temp = "/var/tmp";
  d.user_profile = home;
  return d;
}

bool HasDisplay() {
  return GetEnv("DISPLAY").value_or("") != "" || GetEnv("WAYLAND_DISPLAY").value_or("") != "";
}

void UseParentConsole() {}

const char* SystemKind() {
  return "linux";
}

}  // namespace zuvo::platform

/*
 * Reads the policy file's text once its type, owner and mode have passed; a file that fails these
 * checks is reported through `error` and not read.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/machine_policy.h"

namespace zuvo::platform {

std::optional<std::string> ReadMachinePolicy(std::string* error) {
  const std::string path = GetEnv("ZUVO_TEST_POLICY_FILE").value_or("/etc/zuvo/policy.json");
  struct stat st {};
  // lstat does not follow a link, so a link at the path fails the regular-file test below.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Only root may set what every user of the machine gets.
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    if (error) *error = path + " is not a regular file that only root can change; ignored";
    return std::nullopt;
  }
  return ReadFileText(path, error);
}

}  // namespace zuvo::platform

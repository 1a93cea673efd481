// The machine-wide policy an organisation sets: on Linux the file
// /etc/zuvo/policy.json, which must belong to root and be writable by root
// alone; on Windows the REG_SZ value "Policy" of
// HKLM\SOFTWARE\Policies\ZUVO Security (what Group Policy writes). Both hold
// the same JSON: {"settings": {key: value}, "locked": [key, ...]}.
#ifndef ZUVO_PLATFORM_MACHINE_POLICY_H_
#define ZUVO_PLATFORM_MACHINE_POLICY_H_

#include <optional>
#include <string>

namespace zuvo::platform {

// The policy's text; nothing when there is none (no error) or when it may
// not be trusted or read (`error` says why). On Linux the file may be named
// by ZUVO_TEST_POLICY_FILE.
std::optional<std::string> ReadMachinePolicy(std::string* error);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_MACHINE_POLICY_H_

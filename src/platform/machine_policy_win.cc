/*
 * Reads the policy value in two registry calls, the first for its size and the second for its
 * text.
 */
#include <windows.h>

#include <vector>

#include "platform/machine_policy.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {

std::optional<std::string> ReadMachinePolicy(std::string* error) {
  constexpr wchar_t kKey[] = L"SOFTWARE\\Policies\\ZUVO Security";
  DWORD bytes = 0;
  LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"Policy", RRF_RT_REG_SZ, nullptr,
                                nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  // The size counts bytes: 64 of them give 33 two-byte characters, one more than needed. A value
  // that outgrows the buffer between the calls ends as an error below.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
  if (status == ERROR_SUCCESS) {
    status = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"Policy", RRF_RT_REG_SZ, nullptr, text.data(),
                          &bytes);
  }
  if (status != ERROR_SUCCESS) {
    if (error) *error = "HKLM\\SOFTWARE\\Policies\\ZUVO Security\\Policy: error " + std::to_string(status);
    return std::nullopt;
  }
  return Narrow(text.data());
}

}  // namespace zuvo::platform

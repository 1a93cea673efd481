#include <windows.h>

#include <cstdint>

#include "platform/authenticode.h"
#include "platform/utf16_win.h"

namespace zuvo::platform {
namespace {

// The WinTrust structures, laid out as in the Windows SDK (natural alignment,
// pointer-sized handles), declared here so that the size we pass covers
// pSignatureSettings whatever the headers at hand declare.
struct TrustGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

struct TrustFileInfo {
  uint32_t cbStruct;
  const wchar_t* pcwszFilePath;
  void* hFile;
  TrustGuid* pgKnownSubject;
};

// Every member is a pointer, so the union takes one pointer's room whichever is used.
// dwUnionChoice tells WinTrust which one to read; Verify sets pFile.
union TrustDataUnion {
  TrustFileInfo* pFile;
  void* pCatalog;
  void* pBlob;
  void* pSgnr;
  void* pCert;
};

struct TrustData {
  uint32_t cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  uint32_t dwUIChoice;
  uint32_t fdwRevocationChecks;
  uint32_t dwUnionChoice;
  TrustDataUnion u;
  uint32_t dwStateAction;
  void* hWVTStateData;
  wchar_t* pwszURLReference;
  uint32_t dwProvFlags;
  uint32_t dwUIContext;
  void* pSignatureSettings;
};

// Padding counts towards these sizes. With 8-byte pointers, TrustData has 4 bytes of padding after
// cbStruct, after dwUnionChoice and after dwStateAction, which brings pSignatureSettings to offset
// 80 and the whole to 88.
static_assert(sizeof(TrustGuid) == 16);
static_assert(sizeof(void*) != 8 || sizeof(TrustFileInfo) == 32);
static_assert(sizeof(void*) != 8 || sizeof(TrustData) == 88);

// WINTRUST_ACTION_GENERIC_VERIFY_V2 {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
constexpr TrustGuid kGenericVerifyV2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

constexpr uint32_t kUiNone = 2;
constexpr uint32_t kRevokeNone = 0;
constexpr uint32_t kChoiceFile = 1;
constexpr uint32_t kStateActionIgnore = 0;
constexpr uint32_t kUiContextExecute = 0;

using WinVerifyTrustFn = LONG(WINAPI*)(HWND, TrustGuid*, TrustData*);

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// The verifier owns the modules it loaded; its portable header keeps them as
// plain pointers.
TrustVerifier::~TrustVerifier() {
  for (auto& [name, module] : libraries_) FreeLibrary(static_cast<HMODULE>(module));
}

void TrustVerifier::InitWinDll(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string key = Lower(name);
    // "WinTrust" and "wintrust" share one key, so the library is loaded once and freed once.
    if (libraries_.count(key)) continue;
    // The flag limits the search to the System32 folder, so a library of the same name beside the
    // program is not picked up.
    HMODULE module = LoadLibraryExW(Widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module) libraries_[key] = module;
  }
  // Keys keep the extension exactly as the caller gave it, so both spellings have to be tried.
  auto it = libraries_.find("wintrust");
  if (it == libraries_.end()) it = libraries_.find("wintrust.dll");
  if (it != libraries_.end()) {
    win_verify_trust_ =
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(it->second), "WinVerifyTrust"));
  }
}

bool TrustVerifier::Verify(std::string_view path) const {
  if (!win_verify_trust_ || path.empty()) return false;
  std::wstring wide = Widen(path);
  // With no buffer the call returns the length including the terminator, with one it returns the
  // length without it. For C:\a.exe, needed is 9 and written is 8; written >= needed means the
  // path no longer fits.
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::wstring absolute(needed, L'\0');
  DWORD written = GetFullPathNameW(wide.c_str(), needed, absolute.data(), nullptr);
  if (written == 0 || written >= needed) return false;
  absolute.resize(written);
  // Past MAX_PATH only the extended-length form reaches the file.
  if (absolute.size() >= MAX_PATH) absolute = ExtendedPath(path);

  TrustFileInfo file_info{};
  file_info.cbStruct = sizeof(TrustFileInfo);
  // Only the pointer is stored, so the string must stay alive and unchanged until verify returns.
  file_info.pcwszFilePath = absolute.c_str();
  file_info.hFile = nullptr;
  file_info.pgKnownSubject = nullptr;

  TrustData data{};
  data.cbStruct = sizeof(TrustData);
  data.pPolicyCallbackData = nullptr;
  data.pSIPClientData = nullptr;
  data.dwUIChoice = kUiNone;
  data.fdwRevocationChecks = kRevokeNone;
  data.dwUnionChoice = kChoiceFile;
  data.u.pFile = &file_info;
  // No state is kept between calls, so no second call is needed to release it.
  data.dwStateAction = kStateActionIgnore;
  data.hWVTStateData = nullptr;
  data.pwszURLReference = nullptr;
  data.dwProvFlags = 0;
  data.dwUIContext = kUiContextExecute;
  data.pSignatureSettings = nullptr;

  TrustGuid action = kGenericVerifyV2;
  auto verify = reinterpret_cast<WinVerifyTrustFn>(win_verify_trust_);
  return verify(nullptr, &action, &data) == 0;
}

}  // namespace zuvo::platform

// Authenticode trust of a file, as the system's WinVerifyTrust judges it.
#ifndef ZUVO_PLATFORM_AUTHENTICODE_H_
#define ZUVO_PLATFORM_AUTHENTICODE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

class TrustVerifier {
 public:
  TrustVerifier() = default;
  ~TrustVerifier();
  TrustVerifier(const TrustVerifier&) = delete;
  TrustVerifier& operator=(const TrustVerifier&) = delete;

  // Loads each named system library (kept under its lower-case name) and
  // binds WinVerifyTrust from "wintrust". Libraries or functions that are
  // missing are skipped quietly. Call once, before Verify is used.
  void InitWinDll(const std::vector<std::string>& names);

  // True exactly when WinVerifyTrust with the generic verify action accepts
  // the file's embedded signature. Always false where WinTrust is absent.
  bool Verify(std::string_view path) const;

  bool bound() const { return win_verify_trust_ != nullptr; }

 private:
  std::map<std::string, void*> libraries_;
  void* win_verify_trust_ = nullptr;
};

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_AUTHENTICODE_H_

// `sign_scanner`: asks the system whether a file carries an Authenticode
// signature it trusts. Everywhere but Windows the answer is always false.
#ifndef ZUVO_ENGINE_FEATURES_SIGN_SCANNER_H_
#define ZUVO_ENGINE_FEATURES_SIGN_SCANNER_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/authenticode.h"

namespace zuvo::engine {

class SignScanner {
 public:
  SignScanner() = default;
  SignScanner(const SignScanner&) = delete;
  SignScanner& operator=(const SignScanner&) = delete;

  // Loads the named system libraries and binds WinVerifyTrust from
  // "wintrust"; failures are skipped quietly.
  void InitWinDll(const std::vector<std::string>& names) { verifier_.InitWinDll(names); }

  // True when the file's signature is valid and trusted. Never throws.
  bool SignVerify(std::string_view file_path) const;

  // The verifier that the feature extraction uses by default, bound to
  // "wintrust" on first use.
  static const SignScanner& Default();

 private:
  platform::TrustVerifier verifier_;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_SIGN_SCANNER_H_

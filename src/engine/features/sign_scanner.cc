/*
 * Passes signature checks to the platform verifier, with any exception becoming false, and holds
 * one shared scanner.
 */
#include "engine/features/sign_scanner.h"

#include "platform/caught.h"

namespace zuvo::engine {

bool SignScanner::SignVerify(std::string_view file_path) const {
  try {
    return verifier_.Verify(file_path);
  } catch (...) {
    // Untrusted: the file is judged like any other.
    platform::ReportCaught("sign_verify");
    return false;
  }
}

const SignScanner& SignScanner::Default() {
  // Built once even when threads race here; never deleted, so static destructors can still use it.
  static const SignScanner* scanner = [] {
    auto* s = new SignScanner();
    s->InitWinDll({"wintrust"});
    return s;
  }();
  return *scanner;
}

}  // namespace zuvo::engine

/*
 * Answers signature checks through the verifier, turning an exception into false, and builds one
 * shared scanner on first use.
 */
#include "engine/features/sign_scanner.h"

namespace zuvo::engine {

bool SignScanner::SignVerify(std::string_view file_path) const {
  try {
    return verifier_.Verify(file_path);
  } catch (...) {
    return false;
  }
}

const SignScanner& SignScanner::Default() {
  static const SignScanner* scanner = [] {
    // Never deleted, so the returned reference stays valid even for code that runs during static
    // destruction.
    auto* s = new SignScanner();
    s->InitWinDll({"wintrust"});
    return s;
  }();
  return *scanner;
}

}  // namespace zuvo::engine

#include "platform/authenticode.h"

namespace zuvo::platform {

// There is no WinTrust here: every file counts as unsigned.
TrustVerifier::~TrustVerifier() = default;

void TrustVerifier::InitWinDll(const std::vector<std::string>&) {}

bool TrustVerifier::Verify(std::string_view) const {
  return false;
}

}  // namespace zuvo::platform

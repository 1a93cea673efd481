/*
 * Hashes through a CNG provider and a hash handle, both owned by State. The first call that fails
 * clears ok, after which Update does nothing and FinishHex gives an empty string. Random bytes
 * need no handle of their own.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.h"

namespace zuvo::platform {

struct Sha256::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;  // every call so far succeeded
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok =
      BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
      BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0) == 0;
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (size > 0 && state_->ok) {
    // BCryptHashData takes a 32-bit length, so long input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls, of 1, 1 and 0.5 GiB.
    ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    state_->ok = BCryptHashData(state_->hash, const_cast<UCHAR*>(bytes), chunk, 0) == 0;
    bytes += chunk;
    size -= chunk;
  }
}

std::string Sha256::FinishHex() {
  uint8_t digest[32] = {};
  if (!state_->ok || BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0) return {};
  return HexLower(digest, sizeof digest);
}

bool RandomBytes(void* out, size_t size) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace zuvo::platform

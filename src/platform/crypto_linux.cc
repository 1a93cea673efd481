#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto.h"

namespace zuvo::platform {
namespace {

// The digest fetched from the provider once. Handing EVP_sha256() to each
// new context makes OpenSSL 3 look the implementation up again, under the
// provider store's lock: with a context per file, threads judging small
// files in parallel queued on that lock.
const EVP_MD* FetchedSha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;  // every call so far succeeded
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, FetchedSha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

std::string Sha256::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) return {};
  return HexLower(digest, length);
}

bool RandomBytes(void* out, size_t size) {
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

}  // namespace zuvo::platform

// SHA-256 and the system's cryptographic random source.
#ifndef ZUVO_PLATFORM_CRYPTO_H_
#define ZUVO_PLATFORM_CRYPTO_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  // The digest as 64 lower-case hexadecimal digits, or empty when the
  // system's hash failed (never a digest of what was not hashed); the
  // object is spent.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string Sha256Hex(std::string_view data);

// Fills `out` from the system's cryptographic source; false on failure.
bool RandomBytes(void* out, size_t size);

// A random version-4 UUID in its 36-character lower-case form.
std::string RandomUuid4();

std::string HexLower(const uint8_t* data, size_t size);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_CRYPTO_H_

/*
 * Compares a file's bytes with one fixed string and builds the matching detection by hand, so
 * neither function needs a loaded rule set.
 */
#include "engine/rules/eicar.h"

#include <cstring>
#include <memory>

namespace zuvo::engine {
namespace {

constexpr char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr size_t kEicarLength = sizeof(kEicar) - 1;
constexpr size_t kMaxFileSize = 128;

}  // namespace

bool IsEicarTestFile(std::span<const uint8_t> bytes) {
  // The length check must come first: memcmp reads kEicarLength bytes and would run past the end
  // of a shorter span.
  if (bytes.size() < kEicarLength || bytes.size() > kMaxFileSize) return false;
  if (std::memcmp(bytes.data(), kEicar, kEicarLength) != 0) return false;
  for (size_t i = kEicarLength; i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0x1A) return false;
  }
  return true;
}

Verdict EicarVerdict() {
  auto why = std::make_shared<Explanation>();
  why->rules.push_back({kEicarRule, {"$eicar"}});
  return Verdict::Detected(kEicarLabel, std::move(why));
}

}  // namespace zuvo::engine

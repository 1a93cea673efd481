/*
 * Builds the numbered and keyed feature names once, from loop counters and the entries of
 * kCharFlags and kVersionKeys, and gives every caller the same constant table.
 */
#include "engine/features/feature_names.h"

#include <cstdio>

namespace zuvo::engine {
namespace {

// The longest name, "Char_80000000_MeanEntropy", has 25 characters, so the buffer cuts none short.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

}  // namespace

// Filled on the first call and constant afterwards, so views into its strings stay valid while the
// program runs.
const FeatureNames& Names() {
  static const FeatureNames names = [] {
    FeatureNames n;
    for (unsigned i = 0; i < 256; ++i) {
      n.byte_hist[i] = Format("ByteHist_%02X", i);
      n.byte_ent[i] = Format("ByteEnt_%02X", i);
    }
    for (unsigned i = 0; i < 95; ++i) n.string_hist[i] = Format("StringHist_%02u", i);
    for (unsigned i = 0; i < 50; ++i) n.section_hash[i] = Format("SectionHash_%02u", i);
    for (size_t i = 0; i < kCharFlags.size(); ++i) {
      n.char_count[i] = Format("Char_%08X_Count", static_cast<unsigned>(kCharFlags[i]));
      n.char_entropy[i] = Format("Char_%08X_MeanEntropy", static_cast<unsigned>(kCharFlags[i]));
    }
    for (unsigned i = 0; i < 16; ++i) {
      n.directory_size[i] = Format("DataDirectory_%u_Size", i);
      n.directory_va[i] = Format("DataDirectory_%u_VA", i);
    }
    for (size_t i = 0; i < kVersionKeys.size(); ++i) {
      n.version_length[i] = std::string(kVersionKeys[i]) + "Length";
    }
    return n;
  }();
  return names;
}

}  // namespace zuvo::engine

// `extract_features`: the feature record of one file, the input of the model
// classifier. Names, order and values are the model's vocabulary: change
// none of them without retraining.
#ifndef ZUVO_ENGINE_FEATURES_FEATURES_H_
#define ZUVO_ENGINE_FEATURES_FEATURES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::platform {
class FileContents;
}

namespace zuvo::engine {

class SignScanner;
struct WholeFileStats;

// Files above this size give no record.
inline constexpr uint64_t kMaxFeatureFileSize = 512ull * 1024 * 1024;

// Feature names and values in emission order. The names point into the
// extractor's constant tables, which live as long as the program.
using FeatureList = std::vector<std::pair<std::string_view, double>>;

struct FeatureRecord {
  // The feature map in emission order; every value finite.
  FeatureList base;
  // Distinct imported DLL names, lower case, in first-seen order.
  std::vector<std::string> dlls;
  // Distinct names of functions imported by name, case as stored.
  std::vector<std::string> apis;

  // The value of a feature, or nullopt when the file did not produce it.
  std::optional<double> Get(std::string_view name) const;
};

struct ExtractOptions {
  // Whose verdict sets "TrustSigned"; the default verifier when null.
  const SignScanner* signer = nullptr;
  // Seconds since the Unix epoch for the timestamp check; the clock when
  // unset.
  std::optional<int64_t> now;
};

// Nullopt when the file cannot be used: missing or unreadable, empty or over
// 512 MiB, or not a PE image. A failure while computing (memory running out
// and the like) is thrown, never passed off as a file the model does not
// judge.
std::optional<FeatureRecord> ExtractFeatures(const std::string& path);
std::optional<FeatureRecord> ExtractFeatures(const std::string& path,
                                             const ExtractOptions& options);
// The same over a file the caller already holds open; `path` is still asked
// about its signature.
// `whole_file`, when given, is the whole-file pass PrepareWholeFile already
// ran over these bytes.
std::optional<FeatureRecord> ExtractFeatures(const std::string& path,
                                             const platform::FileContents& contents,
                                             const ExtractOptions& options,
                                             const WholeFileStats* whole_file = nullptr);

// The whole-file pass of bytes an extraction will read, with their SHA-256
// computed in the same walk (WholeFileStats::sha256). A verdict cache keyed
// by content can then be asked before the rest of the extraction, and a miss
// has paid for the hash and the pass little more than for the hash alone.
// Nothing when the extraction would not take these bytes (not an image, too
// large) or this processor cannot hash in the pass.
std::optional<WholeFileStats> PrepareWholeFile(const platform::FileContents& contents);

// The same over bytes already in memory (tests, fuzzing). `trusted` is the
// signature verdict; `release` hears of ranges the whole-file pass is done
// with.
std::optional<FeatureRecord> ExtractFeaturesFromBytes(
    std::span<const uint8_t> bytes, bool trusted, int64_t now,
    const std::function<void(size_t, size_t)>& release = {},
    const WholeFileStats* whole_file = nullptr);

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_FEATURES_H_

/*
 * Decides whether a file can give a feature record and gathers what the extraction needs besides
 * its bytes: the signature verdict and the current time. The overloads of ExtractFeatures lead
 * into one another, from a path to open contents to ExtractFeaturesFromBytes. PrepareWholeFile
 * applies the same size and image checks, so its result can be handed to the last overload as
 * whole_file.
 */
#include "engine/features/features.h"

#include <ctime>

#include "engine/features/block_sha256.h"
#include "engine/features/sign_scanner.h"
#include "engine/features/whole_file.h"
#include "engine/pe/pe_image.h"
#include "platform/caught.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"

namespace zuvo::engine {

// Searches the list from the front, so a lookup can cost a walk over some 800 entries.
std::optional<double> FeatureRecord::Get(std::string_view name) const {
  for (const auto& [key, value] : base) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<FeatureRecord> ExtractFeatures(const std::string& path) {
  return ExtractFeatures(path, ExtractOptions{});
}

std::optional<FeatureRecord> ExtractFeatures(const std::string& path,
                                             const ExtractOptions& options) {
  auto contents = platform::FileContents::Open(path, kMaxFeatureFileSize);
  if (!contents) return std::nullopt;
  return ExtractFeatures(path, *contents, options);
}

std::optional<FeatureRecord> ExtractFeatures(const std::string& path,
                                             const platform::FileContents& contents,
                                             const ExtractOptions& options,
                                             const WholeFileStats* whole_file) {
  // Checked again because a caller may have opened the contents with a different limit.
  if (contents.size() == 0 || contents.size() > kMaxFeatureFileSize) return std::nullopt;
  // Only images are worth asking the system about their signature.
  if (!pe::Image::Parse(contents.bytes())) return std::nullopt;
  const SignScanner& signer = options.signer ? *options.signer : SignScanner::Default();
  const bool trusted = signer.SignVerify(path);
  const int64_t now = options.now ? *options.now : static_cast<int64_t>(std::time(nullptr));
  // Large files pass through the map once; handing the finished pages
  // back keeps the resident set small.
  return ExtractFeaturesFromBytes(
      contents.bytes(), trusted, now,
      [&](size_t offset, size_t length) { contents.Release(offset, length); }, whole_file);
}

std::optional<WholeFileStats> PrepareWholeFile(const platform::FileContents& contents) {
  try {
    // Comes first, since BlockSha256 may not be used without the instructions.
    if (!BlockSha256::Supported()) return std::nullopt;
    if (contents.size() == 0 || contents.size() > kMaxFeatureFileSize) return std::nullopt;
    if (!pe::Image::Parse(contents.bytes())) return std::nullopt;
    return ScanWholeFile(
        contents.bytes(), [&](size_t offset, size_t length) { contents.Release(offset, length); },
        /*with_sha256=*/true);
  } catch (...) {
    // Only the cache goes unasked: the extraction runs the pass itself.
    platform::ReportCaught("prepare_whole_file");
    // Unlike a failed extraction, a failure here does not reach the caller as an exception.
    return std::nullopt;
  }
}

}  // namespace zuvo::engine

#include "engine/features/features.h"

#include <ctime>

#include "engine/features/sign_scanner.h"
#include "engine/pe/pe_image.h"
#include "platform/filesystem.h"
#include "platform/file_contents.h"

namespace zuvo::engine {

std::optional<double> FeatureRecord::Get(std::string_view name) const {
  for (const auto& [key, value] : base) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::optional<FeatureRecord> ExtractFeatures(const std::string& path) {
  return ExtractFeatures(path, ExtractOptions{});
}

std::optional<FeatureRecord> ExtractFeatures(const std::string& path, const ExtractOptions& options) {
  try {
    auto contents = platform::FileContents::Open(path, kMaxFeatureFileSize);
    if (!contents) return std::nullopt;
    return ExtractFeatures(path, *contents, options);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<FeatureRecord> ExtractFeatures(const std::string& path,
                                             const platform::FileContents& contents,
                                             const ExtractOptions& options) {
  try {
    if (contents.size() == 0 || contents.size() > kMaxFeatureFileSize) return std::nullopt;
    // Only images are worth asking the system about their signature.
    if (!pe::Image::Parse(contents.bytes())) return std::nullopt;
    const SignScanner& signer = options.signer ? *options.signer : SignScanner::Default();
    const bool trusted = signer.SignVerify(path);
    const int64_t now = options.now ? *options.now : static_cast<int64_t>(std::time(nullptr));
    // Large files pass through the map once; handing the finished pages
    // back keeps the resident set small.
    return ExtractFeaturesFromBytes(contents.bytes(), trusted, now,
                                    [&](size_t offset, size_t length) {
                                      contents.Release(offset, length);
                                    });
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zuvo::engine

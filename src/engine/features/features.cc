#include "engine/features/features.h"

#include <ctime>

#include "engine/features/sign_scanner.h"
#include "engine/pe/pe_image.h"
#include "platform/filesystem.h"
#include "platform/mapped_file.h"

namespace zuvo::engine {

std::optional<double> FeatureRecord::Get(const std::string& name) const {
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
    auto size = platform::FileSize(path);
    if (!size || *size == 0 || *size > kMaxFeatureFileSize) return std::nullopt;
    auto mapping = platform::MappedFile::Open(path, kMaxFeatureFileSize);
    if (!mapping) return std::nullopt;
    // Only images are worth asking the system about their signature.
    if (!pe::Image::Parse(mapping->bytes())) return std::nullopt;
    const SignScanner& signer = options.signer ? *options.signer : SignScanner::Default();
    const bool trusted = signer.SignVerify(path);
    const int64_t now = options.now ? *options.now : static_cast<int64_t>(std::time(nullptr));
    // Large files pass through the map once; handing the finished pages
    // back keeps the resident set small.
    return ExtractFeaturesFromBytes(mapping->bytes(), trusted, now,
                                    [&](size_t offset, size_t length) {
                                      mapping->Release(offset, length);
                                    });
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace zuvo::engine

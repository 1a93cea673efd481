// libFuzzer target: the PE reader and the whole feature extraction over
// arbitrary bytes. Any crash, overread, hang or non-finite feature is a bug.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/features/block_sha256.h"
#include "engine/features/features.h"
#include "engine/features/whole_file.h"
#include "engine/pe/pe_directories.h"
#include "platform/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace pe = zuvo::engine::pe;
  std::span<const uint8_t> bytes(data, size);
  if (auto record = zuvo::engine::ExtractFeaturesFromBytes(bytes, false, 1700000000)) {
    for (const auto& [name, value] : record->base) {
      if (!std::isfinite(value)) __builtin_trap();
    }
    // The whole-file pass run early, hashing as it goes, gives the same record
    // and the file's SHA-256.
    const zuvo::engine::WholeFileStats early = zuvo::engine::ScanWholeFile(bytes, {}, true);
    if (zuvo::engine::BlockSha256::Supported() &&
        early.sha256 != zuvo::platform::Sha256Hex({reinterpret_cast<const char*>(data), size})) {
      __builtin_trap();
    }
    auto again = zuvo::engine::ExtractFeaturesFromBytes(bytes, false, 1700000000, {}, &early);
    if (!again || again->base != record->base) __builtin_trap();
  }
  // Readers and fields the features leave aside.
  if (auto image = pe::Image::Parse(bytes)) {
    if (auto exports = pe::ReadExports(*image)) (void)exports->symbols.size();
    if (auto imports = pe::ReadImports(*image)) (void)imports->size();
    if (auto tree = pe::ReadResources(*image)) (void)pe::ReadVersionInfo(*image, *tree);
    (void)image->RvaToOffset(size);
  }
  return 0;
}

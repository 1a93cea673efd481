// The constant name tables of the feature extractor, built once.
#ifndef ZUVO_ENGINE_FEATURES_FEATURE_NAMES_H_
#define ZUVO_ENGINE_FEATURES_FEATURE_NAMES_H_

#include <array>
#include <cstdint>
#include <string>

namespace zuvo::engine {

struct FeatureNames {
  std::array<std::string, 256> byte_hist;      // "ByteHist_00" .. "ByteHist_FF"
  std::array<std::string, 256> byte_ent;       // "ByteEnt_00" .. "ByteEnt_FF"
  std::array<std::string, 95> string_hist;     // "StringHist_00" .. "StringHist_94"
  std::array<std::string, 50> section_hash;    // "SectionHash_00" .. "SectionHash_49"
  std::array<std::string, 7> char_count;       // "Char_00000020_Count" ..
  std::array<std::string, 7> char_entropy;     // "Char_00000020_MeanEntropy" ..
  std::array<std::string, 16> directory_size;  // "DataDirectory_0_Size" ..
  std::array<std::string, 16> directory_va;    // "DataDirectory_0_VA" ..
  std::array<std::string, 11> version_length;  // "FileDescriptionLength" ..
};

// The version-resource keys whose lengths are features, in feature order.
inline constexpr std::array<const char*, 11> kVersionKeys = {
    "FileDescription", "FileVersion",    "ProductName", "ProductVersion",
    "CompanyName",     "LegalCopyright", "Comments",    "InternalName",
    "LegalTrademarks", "SpecialBuild",   "PrivateBuild"};

// The section characteristic flags, in feature order.
inline constexpr std::array<uint32_t, 7> kCharFlags = {
    0x00000020, 0x00000040, 0x00000080, 0x02000000, 0x20000000, 0x40000000, 0x80000000};

const FeatureNames& Names();

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_FEATURES_FEATURE_NAMES_H_

// Path helpers over the native rule set: every comparison of paths in the
// program goes through these.
#ifndef ZUVO_CORE_PATHS_H_
#define ZUVO_CORE_PATHS_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace zuvo {

// Absolute and normalised; with `must_exist`, nothing when no file or folder
// is there.
std::optional<std::string> NormPath(std::string_view path, bool must_exist = true);
// A text, a list of paths (absent and empty results dropped), or any other
// value given back unchanged.
Json NormPathValue(const Json& value, bool must_exist = true);
bool PathEqual(std::string_view a, std::string_view b);
// Normalised and case-folded; empty when the path does not normalise.
std::string ComparisonForm(std::string_view path);
// Case-folded without normalisation.
std::string CaseFoldedForm(std::string_view path);
// The path as the page shows it: on Windows "/" for "\". (Bytes that are
// not UTF-8 are escaped where all JSON text is made: core/json.h.)
std::string PagePath(std::string path);
std::string JoinPath(std::string_view folder, std::string_view name);
std::string ParentPath(std::string_view path);
std::string BaseName(std::string_view path);

// SHA-256 of the content, read in blocks; nothing (with `error`) when it
// cannot be read or is not a regular file: FIFOs and devices are never read.
std::optional<std::string> CalcFileHash(const std::string& path, size_t block_size = 65536,
                                        std::string* error = nullptr);

}  // namespace zuvo

#endif  // ZUVO_CORE_PATHS_H_

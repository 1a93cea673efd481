/*
 * Puts path texts into one absolute form so that different spellings of a path can be compared.
 * NormPath does that step; PathEqual and ComparisonForm fold the case of its result, and
 * NormPathValue applies it through JSON lists. CalcFileHash stands apart: it feeds a file's
 * content block by block into SHA-256.
 */
#include "core/paths.h"

#include <vector>

#include "platform/crypto.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo {

using Rules = platform::NativePathRules;

std::optional<std::string> NormPath(std::string_view path, bool must_exist) {
  // The current folder only matters for relative paths (and costs a system
  // call): every comparison of paths goes through here.
  std::string result = Rules::MakeAbsolute(
      path, Rules::IsAbsolute(path) ? std::string() : platform::CurrentDirectory());
  if (result.empty()) return std::nullopt;
  // Without `must_exist` the disk is not asked, so a path that leads nowhere still gives a result.
  if (must_exist && !platform::PathExists(result)) return std::nullopt;
  return result;
}

// Calls itself for list items, so an inner list whose items all drop out becomes empty and is then
// dropped from the outer list too.
Json NormPathValue(const Json& value, bool must_exist) {
  if (value.is_string()) {
    auto p = NormPath(value.get<std::string>(), must_exist);
    return p ? Json(*p) : Json(nullptr);
  }
  if (!value.is_array()) return value;
  Json out = Json::array();
  for (const Json& item : value) {
    Json n = NormPathValue(item, must_exist);
    if (!IsTruthy(n)) continue;  // absent, zero, false or empty
    out.push_back(n);
  }
  return out;
}

bool PathEqual(std::string_view a, std::string_view b) {
  auto na = NormPath(a, false);
  auto nb = NormPath(b, false);
  if (!na || !nb || na->empty() || nb->empty()) return false;
  // An empty text normalises to the current folder, so without this check "" would equal that
  // folder's path.
  if (a.empty() || b.empty()) return false;
  return Rules::FoldCase(*na) == Rules::FoldCase(*nb);
}

// Two paths that fail both give the empty text, so a caller comparing forms has to rule that out
// first.
std::string ComparisonForm(std::string_view path) {
  auto n = NormPath(path, false);
  return n ? Rules::FoldCase(*n) : std::string();
}

std::string CaseFoldedForm(std::string_view path) {
  return Rules::FoldCase(path);
}

std::string PagePath(std::string path) {
  // Elsewhere "\\" is a character of a name: changed, the page's form of the
  // path would lead to another file.
  if constexpr (Rules::kSeparator == '\\') {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  return Rules::Join(folder, name);
}
std::string ParentPath(std::string_view path) {
  return Rules::Parent(path);
}
std::string BaseName(std::string_view path) {
  return Rules::FileName(path);
}

std::optional<std::string> CalcFileHash(const std::string& path, size_t block_size,
                                        std::string* error) {
  platform::Sha256 sha;
  // A block size of 0 falls back to 65536.
  bool read = platform::ReadRegularFile(
      path, block_size ? block_size : 65536,
      [&](const uint8_t* data, size_t size) { sha.Update(data, size); }, error);
  if (!read) return std::nullopt;
  std::string hex = sha.FinishHex();
  // An empty digest means the hashing itself failed, although the file was read to its end.
  if (hex.empty()) {
    if (error) *error = "the system could not hash " + path;
    return std::nullopt;
  }
  return hex;
}

}  // namespace zuvo

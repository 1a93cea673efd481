/*
 * Turns a request path into a file under one folder and picks the content type for a file name.
 * ResolveStaticFile first checks the text of the path segment by segment, then has the file system
 * resolve the joined path, and answers only when both steps pass.
 */
#include "app/static_files.h"

#include <vector>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"

namespace zuvo {
namespace {

bool SafeSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (unsigned char c : segment) {
    if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
  }
  char last = segment.back();
  return last != '.' && last != ' ';
}

}  // namespace

std::optional<std::string> ResolveStaticFile(const std::string& root, std::string_view url_path) {
  if (url_path.size() < 2 || url_path.front() != '/') return std::nullopt;
  std::string candidate = root;
  size_t begin = 1;
  // The bound is inclusive so that a trailing slash yields one last, empty segment: for "/a/"
  // begin reaches 3, the size, and the path is refused.
  while (begin <= url_path.size()) {
    size_t end = url_path.find('/', begin);
    if (end == std::string_view::npos) end = url_path.size();
    std::string_view segment = url_path.substr(begin, end - begin);
    if (!SafeSegment(segment)) return std::nullopt;
    candidate = JoinPath(candidate, segment);
    begin = end + 1;
  }
  // The root is resolved too: if it were reached through a link, its own files would otherwise
  // seem to lie elsewhere.
  auto real_root = platform::CanonicalPath(root);
  auto real_file = platform::CanonicalPath(candidate);
  if (!real_root || !real_file || !platform::IsRegularFile(*real_file)) return std::nullopt;
  // Folded forms serve only the comparison; the caller gets the resolved path unfolded.
  std::string folded_root = CaseFoldedForm(*real_root);
  std::string folded_file = CaseFoldedForm(*real_file);
  if (folded_file == folded_root ||
      !platform::NativePathRules::IsWithin(folded_file, folded_root)) {
    return std::nullopt;
  }
  return real_file;
}

std::string ContentTypeFor(std::string_view path) {
  // The last dot may belong to a folder: "/a.b/c" gives ".b/c", which matches no entry and falls
  // through to the default.
  size_t dot = path.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : platform::AsciiLower(path.substr(dot));
  static const std::vector<std::pair<std::string, std::string>> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace zuvo

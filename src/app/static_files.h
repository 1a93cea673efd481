// Maps request paths to files of the interface folder. Anything that could
// name a file outside the folder maps to nothing.
#ifndef ZUVO_APP_STATIC_FILES_H_
#define ZUVO_APP_STATIC_FILES_H_

#include <optional>
#include <string>
#include <string_view>

namespace zuvo {

// `url_path` is the request path after percent-decoding. Gives the file's
// path when it is a regular file that lies inside `root` once every link is
// resolved. Refused outright: empty, "." and ".." segments, backslashes,
// colons (drives, alternate streams), control characters, and segments
// ending in a dot or a space (Windows drops those and would open another
// file).
std::optional<std::string> ResolveStaticFile(const std::string& root, std::string_view url_path);

// The Content-Type for a file by its extension.
std::string ContentTypeFor(std::string_view path);

}  // namespace zuvo

#endif  // ZUVO_APP_STATIC_FILES_H_

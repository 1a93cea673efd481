// Copies a file with its content, timestamps and attributes, or a folder with
// its whole tree. Never overwrites: the target must not exist.
#ifndef ZUVO_PLATFORM_FILE_COPY_H_
#define ZUVO_PLATFORM_FILE_COPY_H_

#include <string>
#include <string_view>

namespace zuvo::platform {

// Links inside a copied folder are copied as links, never followed. False,
// with the reason, on the first failure (what was copied so far stays).
bool CopyFileOrTree(std::string_view source, std::string_view target, std::string* error);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_COPY_H_

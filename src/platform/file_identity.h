// Which file a name stands for, independent of the name: what a privileged
// action records when it judges or lists a file, and checks again before it
// changes or deletes it, so that a name swapped meanwhile is not acted on.
#ifndef ZUVO_PLATFORM_FILE_IDENTITY_H_
#define ZUVO_PLATFORM_FILE_IDENTITY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuvo::platform {

struct FileIdentity {
  uint64_t volume = 0;  // Linux: st_dev; Windows: the volume serial number
  uint64_t file = 0;    // Linux: st_ino; Windows: the file index
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what is at `path` (a link is not followed); nothing when
// it cannot be read.
std::optional<FileIdentity> IdentifyFile(std::string_view path);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_IDENTITY_H_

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
// The same, and the user who owns it (Linux: st_uid of that very file).
// `owner` is left empty where the system gives no number for it (Windows).
std::optional<FileIdentity> IdentifyFile(std::string_view path, std::optional<uint64_t>* owner);
// The identity of the file `path` leads to, a final link followed: what a
// descriptor's /proc/self/fd name reaches (Linux; Windows as IdentifyFile).
std::optional<FileIdentity> IdentifyTarget(std::string_view path);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILE_IDENTITY_H_

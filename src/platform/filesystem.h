// Files and folders, with UTF-8 paths in the native rule set.
#ifndef ZUVO_PLATFORM_FILESYSTEM_H_
#define ZUVO_PLATFORM_FILESYSTEM_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zuvo::platform {

// UTF-8 text <-> std::filesystem::path (wide on Windows).
std::filesystem::path ToFsPath(std::string_view utf8);
std::string FromFsPath(const std::filesystem::path& path);

std::string CurrentDirectory();
// On Windows these reach paths longer than MAX_PATH too.
bool PathExists(std::string_view path);
bool IsDirectory(std::string_view path);
bool IsRegularFile(std::string_view path);
std::optional<uint64_t> FileSize(std::string_view path);
// The size of a regular file (a link: of the file it names) in one look;
// nothing for a folder, device or missing path.
std::optional<uint64_t> RegularFileSize(std::string_view path);
// The absolute path with every link resolved; nothing when it does not exist.
std::optional<std::string> CanonicalPath(std::string_view path);

// Creates the folder and its parents; true when it exists afterwards.
bool CreateDirectories(std::string_view path, std::string* error = nullptr);

std::optional<std::string> ReadFileText(std::string_view path, std::string* error = nullptr);

// Who may read a file written here. kOwnerOnly is mode 0600 on Linux; on
// Windows the folder's inherited access list is kept as it is.
enum class FileAccess { kDefault, kOwnerOnly };

// Writes `content` to a temporary file in the same folder (named `path`
// followed by ".tmp-" and the process id), flushes it to the disk and renames
// it over `path`, so a crash leaves either the old file or the new one, never
// a truncated one.
bool WriteFileAtomic(std::string_view path, std::string_view content, std::string* error = nullptr,
                     FileAccess access = FileAccess::kDefault);

// Appends `text` to the file (made when missing, readable as `access` says)
// and flushes it to the disk before returning: a journal that must survive
// a crash of the process or the machine right after the call.
bool AppendFileDurable(std::string_view path, std::string_view text, std::string* error = nullptr,
                       FileAccess access = FileAccess::kDefault);

// Makes an existing file readable by its owner only (see FileAccess).
bool RestrictToOwner(std::string_view path, std::string* error = nullptr);

// Removes the temporaries that interrupted WriteFileAtomic calls on `path`
// left behind; gives how many went. Only for start-up, before any write.
int RemoveStaleTemporaries(std::string_view path);

// Renames a file, replacing nothing: false when `to` exists.
bool RenameFile(std::string_view from, std::string_view to, std::string* error = nullptr);

bool RemoveFile(std::string_view path, std::string* error = nullptr);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_FILESYSTEM_H_

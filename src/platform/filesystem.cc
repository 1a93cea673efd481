#include "platform/filesystem.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/guarded_files.h"

namespace zuvo::platform {

namespace fs = std::filesystem;

fs::path ToFsPath(std::string_view utf8) {
  // The char8_t string tells the library that the bytes are UTF-8; a plain char string would be
  // read in the system's narrow encoding, which on Windows is often another one.
  std::u8string u8(utf8.begin(), utf8.end());
  return fs::path(u8);
}

std::string FromFsPath(const fs::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string CurrentDirectory() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : FromFsPath(p);
}

std::optional<std::string> CanonicalPath(std::string_view path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(ToFsPath(path), ec);
  if (ec) return std::nullopt;
  return FromFsPath(resolved);
}

bool CreateDirectories(std::string_view path, std::string* error) {
  std::error_code ec;
  fs::path target = ToFsPath(path).lexically_normal();
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();
  // The missing folders one at a time, from the top: each new one is an own
  // change of its parent, which may be guarded.
  std::vector<fs::path> missing;
  for (fs::path p = target; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    OwnChange own(FromFsPath(*it));
    fs::create_directory(*it, ec);
    if (ec) break;
  }
  if (fs::is_directory(ToFsPath(path))) return true;
  if (error) *error = ec ? ec.message() : "cannot create folder";
  return false;
}

std::optional<std::string> ReadFileText(std::string_view path, std::string* error) {
  std::ifstream in(ToFsPath(path), std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + std::string(path);
    return std::nullopt;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Inserting an empty file sets the fail bit on buffer, not on in, so an empty file gives an
  // empty string rather than an error.
  if (in.bad()) {
    if (error) *error = "cannot read " + std::string(path);
    return std::nullopt;
  }
  return buffer.str();
}

int RemoveStaleTemporaries(std::string_view path) {
  fs::path target = ToFsPath(path);
  std::string prefix = FromFsPath(target.filename()) + ".tmp-";
  std::error_code ec;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(),
                            ec);
  int removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = FromFsPath(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only digits may follow the prefix: for "a.json", "a.json.tmp-412" is removed while
    // "a.json.tmp-old" stays.
    if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    std::error_code remove_error;
    if (fs::remove(it->path(), remove_error)) ++removed;
  }
  return removed;
}

bool RenameFile(std::string_view from, std::string_view to, std::string* error) {
  OwnChange own_from(from);
  OwnChange own_to(to);
  std::error_code ec;
  if (fs::exists(ToFsPath(to), ec) || ec) {
    if (error) *error = ec ? ec.message() : std::string(to) + " exists";
    return false;
  }
  fs::rename(ToFsPath(from), ToFsPath(to), ec);
  if (ec && error) *error = ec.message();
  return !ec;
}

}  // namespace zuvo::platform

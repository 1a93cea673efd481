#include "platform/filesystem.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace zuvo::platform {

namespace fs = std::filesystem;

fs::path ToFsPath(std::string_view utf8) {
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

bool PathExists(std::string_view path) {
  std::error_code ec;
  return fs::exists(ToFsPath(path), ec);
}

bool IsDirectory(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(ToFsPath(path), ec);
}

bool IsRegularFile(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(ToFsPath(path), ec);
}

std::optional<std::string> CanonicalPath(std::string_view path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(ToFsPath(path), ec);
  if (ec) return std::nullopt;
  return FromFsPath(resolved);
}

std::optional<uint64_t> FileSize(std::string_view path) {
  std::error_code ec;
  auto size = fs::file_size(ToFsPath(path), ec);
  if (ec) return std::nullopt;
  return static_cast<uint64_t>(size);
}

bool CreateDirectories(std::string_view path, std::string* error) {
  std::error_code ec;
  fs::create_directories(ToFsPath(path), ec);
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
  if (in.bad()) {
    if (error) *error = "cannot read " + std::string(path);
    return std::nullopt;
  }
  return buffer.str();
}

bool RemoveFile(std::string_view path, std::string* error) {
  std::error_code ec;
  bool removed = fs::remove(ToFsPath(path), ec);
  if (ec && error) *error = ec.message();
  return removed && !ec;
}

namespace {

void WalkFolder(const fs::path& folder, const std::function<void(const std::string&)>& visit) {
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) {
      if (it->is_regular_file(type_ec)) visit(FromFsPath(it->path()));
    } else if (it->is_directory(type_ec)) {
      subfolders.push_back(it->path());
    } else if (it->is_regular_file(type_ec)) {
      visit(FromFsPath(it->path()));
    }
  }
  for (const fs::path& sub : subfolders) WalkFolder(sub, visit);
}

}  // namespace

void WalkFilesTopDown(std::string_view root, const std::function<void(const std::string&)>& visit) {
  WalkFolder(ToFsPath(root), visit);
}

}  // namespace zuvo::platform

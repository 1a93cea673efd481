/*
 * Turns path text into one standard form and takes paths apart, from the characters alone and
 * without asking the file system. MakeAbsolute puts the right base in front of a path and hands it
 * to Normalize, which splits with Resolve and rebuilds with JoinParts where the AlreadyResolved
 * shortcut does not apply. ComparisonForm folds that result. IsWithin compares bytes, so both of
 * its arguments need the same folding first. No state is kept between calls.
 */
#include "platform/path_rules.h"

#include <vector>

#include "platform/case_fold.h"

namespace zuvo::platform {
namespace {

bool IsSlash(char c) {
  return c == '\\' || c == '/';
}
bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool HasDrive(std::string_view p) {
  return p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':';
}
bool IsDevicePath(std::string_view p) {
  return p.size() >= 4 && IsSlash(p[0]) && IsSlash(p[1]) && (p[2] == '?' || p[2] == '.') &&
         IsSlash(p[3]);
}
bool IsUnc(std::string_view p) {
  return p.size() >= 2 && IsSlash(p[0]) && IsSlash(p[1]) && !IsDevicePath(p);
}

// Resolves "." and ".." over the components of `rest`, which is split on
// any separator; ".." never climbs above the first component of the root.
std::vector<std::string_view> Resolve(std::string_view rest, bool split_backslash) {
  // The parts are views into `rest`, so the text behind it must outlive them.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !(rest[j] == '/' || (split_backslash && rest[j] == '\\'))) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // With nothing left to remove, ".." is ignored: `a\..\..\b` leaves only b.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  return parts;
}

// Whether `rest` is already in the form Resolve and JoinParts give it:
// names joined by single separators ("\\" when `split_backslash`, and then
// no "/" at all; "/" otherwise), none of them empty, "." or "..", and no
// trailing separator. Most paths are, as the walk makes them; the check
// spares each comparison of paths a split and a join.
bool AlreadyResolved(std::string_view rest, bool split_backslash) {
  const char sep = split_backslash ? '\\' : '/';
  size_t start = 0;
  // An empty `rest` counts as resolved, so `C:\` and `/` pass as they stand.
  while (start < rest.size()) {
    size_t end = rest.find(sep, start);
    std::string_view part = rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (split_backslash && part.find('/') != std::string_view::npos) return false;
    if (end == std::string_view::npos) return true;
    if (end + 1 == rest.size()) return false;  // a trailing separator
    start = end + 1;
  }
  return true;
}

std::string JoinParts(std::string root, const std::vector<std::string_view>& parts, char sep) {
  for (size_t k = 0; k < parts.size(); ++k) {
    // A root ending in the separator gets no second one: `C:\` and a give `C:\a`, while
    // `\\server\share` and a need one added. With no parts the root comes back unchanged.
    if (k > 0 || (!root.empty() && root.back() != sep)) root += sep;
    root.append(parts[k]);
  }
  return root;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- Windows ----

std::string WindowsPathRules::Normalize(std::string_view p) {
  if (IsDevicePath(p)) return std::string(p);
  if (IsUnc(p)) {
    // \\server\share is the root; what follows resolves below it.
    std::vector<std::string_view> parts = Resolve(p.substr(2), true);
    // A server without a share is kept as far as it goes: `\\server\` becomes `\\server`.
    if (parts.size() < 2) return JoinParts("\\\\", parts, '\\');
    std::string root = "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1]);
    std::vector<std::string_view> rest(parts.begin() + 2, parts.end());
    return JoinParts(root, rest, '\\');
  }
  if (HasDrive(p)) {
    // Only a backslash after the colon allows the shortcut, as `C:/a` still needs its slash
    // turned. `C:` and `C:x` fall through and come out as `C:\` and `C:\x`, which is why
    // MakeAbsolute deals with drive-relative paths before calling here.
    if (p.size() >= 3 && p[2] == '\\' && AlreadyResolved(p.substr(3), true)) return std::string(p);
    std::string root = std::string(p.substr(0, 2)) + "\\";
    return JoinParts(root, Resolve(p.substr(2), true), '\\');
  }
  return JoinParts("\\", Resolve(p, true), '\\');
}

std::string WindowsPathRules::MakeAbsolute(std::string_view path, std::string_view cwd) {
  if (IsDevicePath(path)) return std::string(path);
  if (IsUnc(path)) return Normalize(path);
  if (HasDrive(path)) {
    if (path.size() >= 3 && IsSlash(path[2])) return Normalize(path);
    // Drive-relative: against the current folder when it is on that drive.
    std::string_view rest = path.substr(2);
    // Drive letters compare without case: `c:rel` with the current folder `C:\cur` gives
    // `C:\cur\rel`, the letter taken from the current folder. `D:rel` there gives `D:\rel`.
    if (HasDrive(cwd) && AsciiLower(cwd.substr(0, 1)) == AsciiLower(path.substr(0, 1))) {
      return Normalize(std::string(cwd) + "\\" + std::string(rest));
    }
    return Normalize(std::string(path.substr(0, 2)) + "\\" + std::string(rest));
  }
  if (!path.empty() && IsSlash(path[0])) {
    // Rooted: the root of the current folder's drive or share.
    std::string_view root = HasDrive(cwd) ? cwd.substr(0, 2) : std::string_view();
    return Normalize(std::string(root) + std::string(path));
  }
  // An empty path leaves `cwd` plus a separator, which Normalize takes off again.
  return Normalize(std::string(cwd) + "\\" + std::string(path));
}

std::string WindowsPathRules::FoldCase(std::string_view path) {
  std::string out = FoldCaseUtf8(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string WindowsPathRules::ComparisonForm(std::string_view path, std::string_view cwd) {
  return FoldCase(MakeAbsolute(path, cwd));
}

bool WindowsPathRules::IsAbsolute(std::string_view p) {
  // `C:x` and `\x` are not absolute: both still depend on the current folder.
  return IsDevicePath(p) || IsUnc(p) || (HasDrive(p) && p.size() >= 3 && IsSlash(p[2]));
}

std::string WindowsPathRules::Join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (!IsSlash(out.back())) out += '\\';
  out.append(name);
  return out;
}

std::string WindowsPathRules::Parent(std::string_view p) {
  size_t cut = p.find_last_of("\\/");
  if (cut == std::string_view::npos) return std::string();
  // Keeps the separator of a drive root: `C:\b.exe` gives `C:\`, since a bare `C:` would mean the
  // current folder on that drive.
  if (cut == 2 && HasDrive(p)) return std::string(p.substr(0, 3));
  return std::string(p.substr(0, cut));
}

std::string WindowsPathRules::FileName(std::string_view p) {
  size_t cut = p.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
  // `C:x` has no separator, so the drive is cut off here and x remains.
  if (cut == std::string_view::npos && HasDrive(name)) name = name.substr(2);
  return std::string(name);
}

bool WindowsPathRules::IsWithin(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  if (path.size() == folder.size()) return true;
  // The prefix must end at a component: for `c:\q` and `c:\q2\a` the next character is 2, so the
  // answer is false. A folder such as `c:\` already ends in the separator.
  return folder.back() == '\\' || path[folder.size()] == '\\';
}

// ---- POSIX ----

std::string PosixPathRules::Normalize(std::string_view p) {
  if (!p.empty() && p[0] == '/' && AlreadyResolved(p.substr(1), false)) return std::string(p);
  // The result is rooted whatever came in, so a relative path has to go through MakeAbsolute
  // first. Extra leading slashes collapse: `//a` becomes `/a`.
  return JoinParts("/", Resolve(p, false), '/');
}

std::string PosixPathRules::MakeAbsolute(std::string_view path, std::string_view cwd) {
  if (!path.empty() && path[0] == '/') return Normalize(path);
  return Normalize(std::string(cwd) + "/" + std::string(path));
}

std::string PosixPathRules::FoldCase(std::string_view path) {
  return std::string(path);
}

std::string PosixPathRules::ComparisonForm(std::string_view path, std::string_view cwd) {
  return MakeAbsolute(path, cwd);
}

bool PosixPathRules::IsAbsolute(std::string_view p) {
  return !p.empty() && p[0] == '/';
}

std::string PosixPathRules::Join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string PosixPathRules::Parent(std::string_view p) {
  size_t cut = p.find_last_of('/');
  if (cut == std::string_view::npos) return std::string();
  // `/a` is cut at 0, and the empty text before the slash would no longer name the root.
  if (cut == 0) return "/";
  return std::string(p.substr(0, cut));
}

std::string PosixPathRules::FileName(std::string_view p) {
  size_t cut = p.find_last_of('/');
  return std::string(cut == std::string_view::npos ? p : p.substr(cut + 1));
}

bool PosixPathRules::IsWithin(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  if (path.size() == folder.size()) return true;
  return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace zuvo::platform

// Lexical path rules. Each platform has one rule set; every comparison of
// paths in the program goes through NativePathRules. Both sets are pure
// functions so the Windows rules are tested on every system.
#ifndef ZUVO_PLATFORM_PATH_RULES_H_
#define ZUVO_PLATFORM_PATH_RULES_H_

#include <string>
#include <string_view>

namespace zuvo::platform {

struct WindowsPathRules {
  static constexpr char kSeparator = '\\';

  // Makes `path` absolute the way GetFullPathNameW does: relative paths
  // (the empty text included) resolve against `cwd`, rooted paths ("\x")
  // against the drive of `cwd`, drive-relative paths ("D:x") against `cwd`
  // when it is on that drive and against the drive root otherwise. The result
  // is normalised by Normalize().
  static std::string MakeAbsolute(std::string_view path, std::string_view cwd);

  // "/" becomes "\", runs of separators collapse, "." vanishes, ".." removes
  // the component before it, a trailing separator goes except after a drive
  // root. Paths with the device prefixes \\?\ and \\.\ are left unchanged.
  static std::string Normalize(std::string_view absolute);

  // Case-folded as Windows compares names (FoldCaseUtf8: ASCII lower case,
  // other letters through the Unicode simple case pairs) with "/" read as
  // "\", no normalisation.
  static std::string FoldCase(std::string_view path);

  // FoldCase(MakeAbsolute(path)): two paths name the same entry when their
  // comparison forms are equal.
  static std::string ComparisonForm(std::string_view path, std::string_view cwd);

  static bool IsAbsolute(std::string_view path);
  static std::string Join(std::string_view folder, std::string_view name);
  // The folder part of a path ("C:\a\b.exe" -> "C:\a"); a root stays a root.
  static std::string Parent(std::string_view path);
  // The last component ("C:\a\b.exe" -> "b.exe").
  static std::string FileName(std::string_view path);
  // True when `path` is `folder` or lies below it (both already folded).
  static bool IsWithin(std::string_view path, std::string_view folder);
};

struct PosixPathRules {
  static constexpr char kSeparator = '/';

  static std::string MakeAbsolute(std::string_view path, std::string_view cwd);
  static std::string Normalize(std::string_view absolute);
  // POSIX names are case-sensitive: folding changes nothing.
  static std::string FoldCase(std::string_view path);
  static std::string ComparisonForm(std::string_view path, std::string_view cwd);
  static bool IsAbsolute(std::string_view path);
  static std::string Join(std::string_view folder, std::string_view name);
  static std::string Parent(std::string_view path);
  static std::string FileName(std::string_view path);
  static bool IsWithin(std::string_view path, std::string_view folder);
};

#if defined(_WIN32)
using NativePathRules = WindowsPathRules;
#else
using NativePathRules = PosixPathRules;
#endif

// ASCII lower case; bytes of multi-byte UTF-8 sequences pass unchanged. For
// extensions, host names and other ASCII words: paths compare through
// FoldCase.
std::string AsciiLower(std::string_view text);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_PATH_RULES_H_

/*
 * Turns a process, or the command line it was started with, into the files behind it. Image
 * lookups take a kernel device name back to a drive letter and then through NormPath. Command
 * lines go through three stages, quoted absolute paths, one executable path, then patterns inside
 * the split arguments, and a later stage runs only if the earlier ones found nothing. Two further
 * functions work on arguments already split: one resolves them against a folder, the other judges
 * from the image name whether the program runs what it is given.
 */
#include "processes/process_identity.h"

#include <algorithm>
#include <unordered_set>

#include "core/paths.h"
#include "platform/command.h"
#include "platform/path_rules.h"

namespace zuvo {
namespace {

// Plain ASCII ranges, so a byte of a multi-byte UTF-8 character never passes for a drive letter.
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

// "X:\" at `at`.
bool DriveRootAt(std::string_view s, size_t at, char separator = '\\') {
  return at + 2 < s.size() && IsLetter(s[at]) && s[at + 1] == ':' && s[at + 2] == separator;
}

// A POSIX system names its files from "/", which the Windows patterns never
// see; such paths count as absolute candidates too.
constexpr bool kPosixPaths = platform::NativePathRules::kSeparator == '/';

// A drive with a forward slash, as in C:/x, does not pass here; only ArgumentPaths looks for that
// form.
bool LooksAbsolute(std::string_view s) {
  if (DriveRootAt(s, 0) || (s.size() >= 2 && s[0] == '\\' && s[1] == '\\')) return true;
  return kPosixPaths && !s.empty() && s[0] == '/';
}

// Double quotes are taken off both ends before apostrophes, so "'x'" comes out as x.
std::string StripQuotes(std::string_view s) {
  auto strip = [](std::string_view& v, char q) {
    while (!v.empty() && v.front() == q) v.remove_prefix(1);
    while (!v.empty() && v.back() == q) v.remove_suffix(1);
  };
  strip(s, '"');
  strip(s, '\'');
  return std::string(s);
}

// Quoted runs, left to right without overlap: a double-quoted run first,
// then an apostrophe-quoted one, each with at least one character inside.
std::vector<std::string> QuotedAbsolutePaths(std::string_view s) {
  std::vector<std::string> found;
  size_t i = 0;
  while (i < s.size()) {
    char q = s[i];
    if (q == '"' || q == '\'') {
      // Only the same character closes a run, so an apostrophe inside double quotes is plain text.
      size_t close = s.find(q, i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        std::string_view inner = s.substr(i + 1, close - i - 1);
        if (LooksAbsolute(inner)) found.emplace_back(inner);
        // Goes on after the closing quote even when the run was relative; stepping by one would
        // take that quote for the opening of the next run.
        i = close + 1;
        continue;
      }
    }
    // An empty pair or a quote without a partner is passed one character at a time, so the next
    // quote can still open a run.
    ++i;
  }
  return found;
}

bool IsExecutableExtension(std::string_view ext) {
  std::string lower = platform::AsciiLower(ext);
  for (const char* e : {"exe", "dll", "bat", "cmd", "vbs", "sys", "com", "pif"}) {
    if (lower == e) return true;
  }
  return false;
}

// Blanks, dots and backslashes count as name characters, so a run crosses folders and spaces and
// stops only at one of these six characters or at the end of the text.
bool IsNameChar(char c) {
  return c != '*' && c != '?' && c != '"' && c != '<' && c != '>' && c != '|';
}

// The leftmost, then longest, "X:\<name chars>.<executable extension>",
// which may end inside a longer word.
std::optional<std::string> FirstExecutablePath(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (!DriveRootAt(s, i)) continue;
    size_t end = i + 3;
    while (end < s.size() && IsNameChar(s[end])) ++end;
    // At least one character between the backslash and the dot.
    for (size_t dot = end >= 4 ? end - 4 : 0; dot >= i + 4 && dot + 4 <= end; --dot) {
      // Dots are tried from the right, so the longest match wins. In C:\a.exe.bak the dot at index
      // 8 is followed by bak and refused; the one at index 4 is followed by exe, and the first 8
      // characters are returned.
      if (s[dot] == '.' && IsExecutableExtension(s.substr(dot + 1, 3))) {
        return std::string(s.substr(i, dot + 4 - i));
      }
    }
  }
  return std::nullopt;
}

// Every match, left to right without overlap, of `prefix` followed by one
// or more characters other than quotes.
void PrefixedRuns(std::string_view arg, const std::function<size_t(size_t)>& prefix_at,
                  std::vector<std::string>* out) {
  size_t i = 0;
  while (i < arg.size()) {
    // A length of 0 means that no prefix starts here. A prefix with nothing after it is no match
    // either, and the scan moves on by one character.
    size_t len = prefix_at(i);
    if (len > 0) {
      size_t end = i + len;
      while (end < arg.size() && !IsQuote(arg[end])) ++end;
      if (end > i + len) {
        out->emplace_back(arg.substr(i, end - i));
        // Jumping to the end keeps a prefix inside the run from starting a second match: C:\a C:\b
        // within one argument is a single path.
        i = end;
        continue;
      }
    }
    ++i;
  }
}

// Every blank-separated piece holding a backslash that is not its last
// character.
void PiecesWithBackslash(std::string_view arg, std::vector<std::string>* out) {
  size_t i = 0;
  while (i < arg.size()) {
    if (IsSpace(arg[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < arg.size() && !IsSpace(arg[end])) ++end;
    std::string_view piece = arg.substr(i, end - i);
    size_t slash = piece.find('\\');
    if (slash != std::string_view::npos && slash + 1 < piece.size()) out->emplace_back(piece);
    i = end;
  }
}

// Runs each pattern over a whole argument before the next pattern, so the results are grouped by
// pattern and may repeat; extract_paths_from_cmdline removes the repeats. For example,
// --out=C:\x\y.txt gives C:\x\y.txt from the drive pattern and then the entire argument from the
// backslash pieces.
std::vector<std::string> ArgumentPaths(std::string_view cmdline) {
  std::vector<std::string> found;
  auto args = platform::SplitCommandLine(std::string(cmdline));
  // A command line that cannot be split gives no candidates.
  if (!args) return found;
  for (const std::string& a : *args) {
    std::string_view arg(a);
    PrefixedRuns(
        arg, [&](size_t i) -> size_t { return DriveRootAt(arg, i) ? 3 : 0; }, &found);
    PrefixedRuns(
        arg,
        [&](size_t i) -> size_t {
          return i + 1 < arg.size() && arg[i] == '\\' && arg[i + 1] == '\\' ? 2 : 0;
        },
        &found);
    PrefixedRuns(
        arg,
        [&](size_t i) -> size_t {
          return i + 1 < arg.size() && arg[i] == '.' && arg[i + 1] == '\\' ? 2 : 0;
        },
        &found);
    PrefixedRuns(
        arg,
        [&](size_t i) -> size_t {
          return i + 1 < arg.size() && arg[i] == '.' && arg[i + 1] == '/' ? 2 : 0;
        },
        &found);
    PrefixedRuns(
        arg, [&](size_t i) -> size_t { return DriveRootAt(arg, i, '/') ? 3 : 0; }, &found);
    PiecesWithBackslash(arg, &found);
    if (kPosixPaths) {
      // A path from the root with at least two components, at the start of
      // the argument or after "=" (so switches such as /c stay out).
      std::vector<std::string> rooted;
      PrefixedRuns(
          arg,
          [&](size_t i) -> size_t {
            return arg[i] == '/' && (i == 0 || arg[i - 1] == '=') ? 1 : 0;
          },
          &rooted);
      for (std::string& r : rooted) {
        // The search starts at 1 to pass the leading slash: /tmp/x.py has another at index 4 and
        // stays.
        if (r.find('/', 1) != std::string::npos) found.push_back(std::move(r));
      }
    }
  }
  return found;
}

}  // namespace

// Tries the letters from A upwards, so when two drives share a device the earlier letter is
// returned. A path equal to the device name gives just the letter and its colon.
std::string device_path_to_drive(std::string_view path, const DosDeviceQuery& query) {
  if (path.empty()) return {};
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto device = query(letter);
    if (!device || device->empty() || path.substr(0, device->size()) != *device) continue;
    // \Device\HarddiskVolume1 must not claim \Device\HarddiskVolume10\...
    if (path.size() > device->size() && path[device->size()] != '\\' && device->back() != '\\') {
      continue;
    }
    std::string out(1, letter);
    out += ':';
    out += path.substr(device->size());
    return out;
  }
  // Wine names mapped files through the object namespace: \??\C:\...
  if (path.size() >= 6 && path.substr(0, 4) == "\\??\\" && IsLetter(path[4]) && path[5] == ':') {
    return std::string(path.substr(4));
  }
  return std::string(path);
}

std::string device_path_to_drive(std::string_view path) {
  return device_path_to_drive(path, [](char letter) { return platform::DriveDeviceName(letter); });
}

// The kernel name is asked for only when there is no image path, not when that path fails to
// normalise. The name is taken from the resolved path, so it is never set without one.
ExeInfo get_exe_info(uint32_t pid) {
  ExeInfo info;
  auto process = platform::ProcessHandle::Open(pid, platform::ProcessHandle::Access::kQueryLimited);
  if (!process) return info;
  if (auto image = process->ImagePath()) {
    info.path = NormPath(*image);
  } else if (auto kernel_name = process->ImageFileName()) {
    info.path = NormPath(device_path_to_drive(*kernel_name));
  }
  if (info.path) info.name = BaseName(*info.path);
  return info;
}

// Goes by the kernel's name alone, where get_exe_info asks for the image path first.
std::string get_process_file(platform::ProcessHandle& process) {
  auto kernel_name = process.ImageFileName();
  if (!kernel_name) return {};
  return NormPath(device_path_to_drive(*kernel_name)).value_or(std::string());
}

std::string get_process_cmdline(platform::ProcessHandle& process) {
  return process.CommandLine();
}

std::vector<std::string> extract_paths_from_cmdline(std::string_view cmdline) {
  if (cmdline.empty()) return {};
  // One quoted absolute path is enough to end the search, so unquoted paths on the same line are
  // then not reported.
  std::vector<std::string> candidates = QuotedAbsolutePaths(cmdline);
  if (candidates.empty()) {
    if (auto exe = FirstExecutablePath(cmdline)) candidates.push_back(*exe);
  }
  if (candidates.empty()) candidates = ArgumentPaths(cmdline);
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const std::string& c : candidates) {
    std::string stripped = StripQuotes(c);
    // Repeats are found after the quotes are gone and by exact text, so two spellings that differ
    // in case both stay.
    if (!stripped.empty() && seen.insert(stripped).second) result.push_back(std::move(stripped));
  }
  return result;
}

}  // namespace zuvo

namespace zuvo {
namespace {

std::string LowerName(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

// "python3.11" -> "python": a version tail of digits and dots goes.
std::string WithoutVersion(std::string name) {
  // wine64 becomes wine, whereas wine64-preloader ends in a letter and stays whole.
  while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) {
    name.pop_back();
  }
  return name;
}

}  // namespace

std::vector<std::string> paths_named_by_arguments(const std::vector<std::string>& args,
                                                  const std::string& working_folder) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view text) {
    if (text.empty()) return;
    std::string path;
    if (platform::NativePathRules::IsAbsolute(text)) {
      path = std::string(text);
    } else if (!working_folder.empty()) {
      path = platform::NativePathRules::MakeAbsolute(text, working_folder);
    }
    // Compared once absolute, so a relative name and the same file's full path count as one when
    // the resolved text is equal.
    if (!path.empty() && seen.insert(path).second) result.push_back(std::move(path));
  };
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg(args[i]);
    add(arg);
    // An option of two characters, such as -v, has no room for a value. The whole argument was
    // added above in any case, since a file name may begin with a dash.
    if (arg.size() > 2 && arg[0] == '-') {
      size_t equals = arg.find('=');
      if (equals != std::string_view::npos) {
        add(arg.substr(equals + 1));  // --file=x
      } else if (arg[1] != '-') {
        add(arg.substr(2));  // -fx
      }
    }
  }
  return result;
}

// Decides by the image's file name; the arguments matter only for shells and java. An unknown name
// gives false.
bool runs_what_it_is_given(const std::string& image, const std::vector<std::string>& args) {
  // Either separator: a Windows program may be met under Wine.
  size_t cut = image.find_last_of("/\\");
  std::string name = LowerName(cut == std::string::npos ? image : image.substr(cut + 1));
  // The length check keeps a file called just .exe from ending up with an empty name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  std::string family = WithoutVersion(name);
  static const std::unordered_set<std::string> kShells = {
      "sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "busybox"};
  static const std::unordered_set<std::string> kInterpreters = {
      "python",  "perl",   "ruby",      "node",           "nodejs",
      "php",     "lua",    "luajit",    "tclsh",          "wish",
      "awk",     "gawk",   "mawk",      "pwsh",           "wine",
      "wine64",  "mono",   "dotnet",    "deno",           "bun",
      "rscript", "expect", "osascript", "wine-preloader", "wine64-preloader"};
  static const std::unordered_set<std::string> kWindowsHosts = {
      "cmd", "powershell", "wscript", "cscript", "mshta", "rundll32", "regsvr32"};
  if (kShells.count(family)) {
    // An interactive shell only names what its user types; one given -c or
    // a script runs it.
    for (size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg.empty() || arg[0] != '-') return true;  // a script
      // A single-dash cluster holding a c counts, so -lc passes; a double-dash option such as
      // --norc does not, and the loop looks at the next argument.
      if (arg == "-c" || (arg.size() > 1 && arg[1] != '-' && arg.find('c') != std::string::npos)) {
        return true;
      }
    }
    return false;
  }
  // Windows hosts are looked up by their full name, because the version cut would turn rundll32
  // into rundll. Interpreters go by family, so python3.11 matches python.
  if (kInterpreters.count(family) || kWindowsHosts.count(name)) return true;
  if (family == "java") {
    for (const std::string& arg : args) {
      // Without -jar, as in java -version, the answer falls through to false.
      if (arg == "-jar") return true;
    }
  }
  return false;
}

}  // namespace zuvo

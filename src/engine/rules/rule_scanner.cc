/*
 * Loads a folder of rule files and network lists, then matches files and process memory against
 * the one current rule set. Compiled sets and lists take effect as the folder walk meets them,
 * while sources are gathered and compiled together after it. The rule set, the address list and
 * the load outcome are shared under mutex_. A scan copies the shared pointer out under the lock
 * and matches without holding it, so a reload can swap the set while a scan is running. Without a
 * rule set, both scans return an engine-unavailable error with the reason from status().
 */
#include "engine/rules/rule_scanner.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>

#include "core/paths.h"
#include "engine/rules/yara_rules.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"

namespace zuvo::engine {
namespace {

enum class FileKind { kSource, kCompiled, kNetworkList, kOther };

// Goes by the last dot of the base name and ignores case, so "A.YAR" is a source; a name without a
// dot is kOther.
FileKind KindOf(const std::string& path) {
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return FileKind::kOther;
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".yara" || extension == ".yar") return FileKind::kSource;
  if (extension == ".yc" || extension == ".yrc") return FileKind::kCompiled;
  if (extension == ".ip" || extension == ".txt") return FileKind::kNetworkList;
  return FileKind::kOther;
}

// Rule "Eicar_TestFile_100" with suffix "!yr" gives "Eicar:WinPE/Unknown.100!yr" and level "100".
// Nullopt covers both a failed match and no match, so callers must test match.ok first or a
// failure would pass for clean.
std::optional<RuleVerdict> VerdictFor(const YaraRules::Match& match, const char* suffix) {
  if (!match.ok || !match.rule) return std::nullopt;
  auto [label, level] = SplitRuleName(*match.rule);
  return RuleVerdict{label + ":WinPE/Unknown." + level + suffix, level};
}

// Length of the well-formed UTF-8 sequence at `i`, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t length;
  // These bounds apply to the second byte only. They are narrowed below to reject overlong forms
  // (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed; this check also keeps the reads
  // below in bounds.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Takes the text before the first underscore and after the last, dropping what lies between:
// "A_B_C" gives "A" and "C". Without an underscore both parts are the whole name.
std::pair<std::string, std::string> SplitRuleName(std::string_view rule) {
  size_t first = rule.find('_');
  if (first == std::string_view::npos) return {std::string(rule), std::string(rule)};
  return {std::string(rule.substr(0, first)), std::string(rule.substr(rule.rfind('_') + 1))};
}

// With folder "rules", the file "rules/win/a.yar" becomes "win_a.yar". A path that does not begin
// with the folder keeps all its parts.
std::string RuleNamespace(std::string_view rule_folder, std::string_view file) {
  std::string relative(file);
  if (relative.compare(0, rule_folder.size(), rule_folder) == 0)
    relative.erase(0, rule_folder.size());
  size_t start = relative.find_first_not_of("/\\");
  relative.erase(0, start == std::string::npos ? relative.size() : start);
  std::replace(relative.begin(), relative.end(), '/', '_');
  std::replace(relative.begin(), relative.end(), '\\', '_');
  return relative;
}

// Malformed bytes are dropped one at a time, so decoding resumes at the very next byte. Lines are
// then trimmed, which also removes the "\r" of Windows line ends, and blank ones are skipped.
std::vector<std::string> ParseNetworkList(std::string_view content) {
  std::string text;
  text.reserve(content.size());
  for (size_t i = 0; i < content.size();) {
    size_t length = Utf8SequenceLength(content, i);
    if (length == 0) {
      ++i;
      continue;
    }
    text.append(content.substr(i, length));
    i += length;
  }
  std::vector<std::string> lines;
  size_t begin = 0;
  // The last line has end at text.size(), so begin becomes size + 1 and the loop stops.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    size_t first = begin, last = end;
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    if (last > first) lines.push_back(text.substr(first, last - first));
    begin = end + 1;
  }
  return lines;
}

RuleScanner::RuleScanner() = default;
RuleScanner::~RuleScanner() = default;

// Sources are compiled after the walk, so a successful compile replaces any compiled set loaded
// during it, and a failed one leaves that set in use. The callback gets an empty error for a file
// that loaded.
EngineStatus RuleScanner::load_path(const std::string& path, const FileCallback& callback) {
  FileMap sources;
  std::string last_error;
  platform::FolderWalker walker(path);
  std::string file;
  while (walker.Next(&file)) {
    std::string error;
    switch (KindOf(file)) {
      case FileKind::kSource:
        sources.emplace_back(RuleNamespace(path, file), file);
        continue;  // reported once compiled
      case FileKind::kCompiled:
        load_compiled_rule(file, &error);
        break;
      case FileKind::kNetworkList:
        load_network_list(file, &error);
        break;
      case FileKind::kOther:
        continue;  // notes and other files beside the rules are no engine files
    }
    if (!error.empty()) last_error = file + ": " + error;
    if (callback) callback(file, error);
  }
  if (!sources.empty()) {
    // The sources build one set: a failure in one fails them all.
    std::string error;
    if (!compile_all_rules(sources, &error)) {
      if (error.empty()) error = "the rules could not be compiled";
      last_error = error;
    }
    if (callback) {
      for (const auto& [name, file] : sources) callback(file, error);
    }
  }
  bool blamed = !last_error.empty();
  {
    // status() locks mutex_ itself, so this block must end before the call below. The reason
    // stored here shows only while no rule set is held.
    std::lock_guard lock(mutex_);
    load_attempted_ = true;
    load_error_ = blamed ? last_error : "no rules in " + path;
  }
  EngineStatus result = status();
  // Reports the folder itself when no file's error explains the lack of rules, for example when it
  // holds only network lists.
  if (!result.available() && !blamed && callback) callback(path, result.reason);
  return result;
}

// The set is loaded before the lock is taken, so scans are not held up meanwhile. A failure leaves
// the previous set in place.
bool RuleScanner::load_compiled_rule(const std::string& file, std::string* error) {
  std::shared_ptr<const YaraRules> rules = YaraRules::Load(file, error);
  if (!rules) {
    if (error && error->empty()) *error = "not a compiled rule set";
    return false;
  }
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  return true;
}

bool RuleScanner::load_network_list(const std::string& file, std::string* error) {
  std::optional<std::string> content = platform::ReadFileText(file, error);
  if (!content) {
    if (error && error->empty()) *error = "cannot read";
    return false;
  }
  std::vector<std::string> lines = ParseNetworkList(*content);
  std::lock_guard lock(mutex_);
  // Entries are added to those already held, and duplicates are kept.
  network_.insert(network_.end(), lines.begin(), lines.end());
  return true;
}

bool RuleScanner::compile_all_rules(const FileMap& file_map, std::string* error) {
  std::shared_ptr<const YaraRules> rules = YaraRules::Compile(file_map, error);
  if (!rules) return false;
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  return true;
}

// The returned copy shares ownership, keeping the set alive for a scan even if a load replaces it.
std::shared_ptr<const YaraRules> RuleScanner::Rules() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

Verdict RuleScanner::yara_scan(const std::string& file_path) const {
  return yara_scan(file_path, nullptr);
}

// Given contents, matches those bytes and does not open file_path; with null it opens the file
// itself. Exceptions become error verdicts.
Verdict RuleScanner::yara_scan(const std::string& file_path,
                               const platform::FileContents* contents) const {
  try {
    std::shared_ptr<const YaraRules> rules = Rules();
    if (!rules) return Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, status().reason);
    // Read here, so that a file that cannot be read is told from one that
    // matched nothing.
    std::unique_ptr<platform::FileContents> opened;
    YaraRules::Match match;
    if (contents) {
      match = rules->ScanMemory(contents->bytes());
    } else {
      std::string error;
      platform::FileContents::Failure failure;
      opened = platform::FileContents::Open(file_path, UINT64_MAX, &error, &failure);
      if (opened) {
        match = rules->ScanMemory(opened->bytes());
      } else if (failure == platform::FileContents::Failure::kSizeOutOfRange) {
        match = rules->ScanMemory({});  // empty: a rule may still say so
      } else {
        return Verdict::Error(Verdict::ErrorKind::kUnreadable, error);
      }
    }
    // Must precede VerdictFor, whose nullopt is taken as clean below.
    if (!match.ok) return Verdict::Error("the rule match failed");
    std::optional<RuleVerdict> verdict = VerdictFor(match, "!yr");
    if (!verdict) return Verdict::Clean();
    // A rule detection names its rule and what it matched.
    auto why = std::make_shared<Explanation>();
    why->rules.push_back({*match.rule, match.strings});
    return Verdict::Detected(verdict->label, std::move(why));
  } catch (const std::exception& e) {
    return Verdict::Error(std::string("rules: ") + e.what());
  } catch (...) {
    return Verdict::Error("rules: unknown error");
  }
}

Verdict RuleScanner::yara_mem_scan(uint32_t pid) const {
  try {
    std::shared_ptr<const YaraRules> rules = Rules();
    if (!rules) return Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, status().reason);
    YaraRules::Match match = rules->ScanProcess(pid);
    // A process gone or closed to us is not one whose memory matched nothing.
    if (!match.ok)
      return Verdict::Error(Verdict::ErrorKind::kUnreadable, "the memory match failed");
    std::optional<RuleVerdict> verdict = VerdictFor(match, "!ym");
    return verdict ? Verdict::Detected(verdict->label) : Verdict::Clean();
  } catch (const std::exception& e) {
    return Verdict::Error(std::string("rules: ") + e.what());
  } catch (...) {
    return Verdict::Error("rules: unknown error");
  }
}

bool RuleScanner::has_rules() const {
  return Rules() != nullptr;
}

// A held rule set wins over a later load that failed, so the engine stays available with its
// earlier rules.
EngineStatus RuleScanner::status() const {
  std::lock_guard lock(mutex_);
  if (rules_) return {EngineStatus::State::kLoaded, {}};
  if (!load_attempted_) return {EngineStatus::State::kNotLoaded, "the rules are not loaded yet"};
  return {EngineStatus::State::kUnavailable, load_error_};
}

std::vector<std::string> RuleScanner::network() const {
  std::lock_guard lock(mutex_);
  return network_;
}

bool RuleScanner::in_network(std::string_view address) const {
  std::lock_guard lock(mutex_);
  return std::find(network_.begin(), network_.end(), address) != network_.end();
}

}  // namespace zuvo::engine

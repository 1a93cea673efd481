#include "engine/rules/rule_scanner.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/paths.h"
#include "engine/rules/yara_rules.h"
#include "platform/file_contents.h"
#include "platform/filesystem.h"
#include "platform/folder_walker.h"

namespace zuvo::engine {
namespace {

enum class FileKind { kSource, kCompiled, kNetworkList, kOther };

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
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::pair<std::string, std::string> SplitRuleName(std::string_view rule) {
  size_t first = rule.find('_');
  if (first == std::string_view::npos) return {std::string(rule), std::string(rule)};
  return {std::string(rule.substr(0, first)), std::string(rule.substr(rule.rfind('_') + 1))};
}

std::string RuleNamespace(std::string_view rule_folder, std::string_view file) {
  std::string relative(file);
  if (relative.compare(0, rule_folder.size(), rule_folder) == 0) relative.erase(0, rule_folder.size());
  size_t start = relative.find_first_not_of("/\\");
  relative.erase(0, start == std::string::npos ? relative.size() : start);
  std::replace(relative.begin(), relative.end(), '/', '_');
  std::replace(relative.begin(), relative.end(), '\\', '_');
  return relative;
}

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

rule_scanner::rule_scanner() = default;
rule_scanner::~rule_scanner() = default;

void rule_scanner::load_path(const std::string& path, const FileCallback& callback) {
  FileMap sources;
  platform::FolderWalker walker(path);
  std::string file;
  while (walker.Next(&file)) {
    if (callback) callback(file);
    switch (KindOf(file)) {
      case FileKind::kSource:
        sources.emplace_back(RuleNamespace(path, file), file);
        break;
      case FileKind::kCompiled:
        load_compiled_rule(file);
        break;
      case FileKind::kNetworkList:
        load_network_list(file);
        break;
      case FileKind::kOther:
        break;
    }
  }
  if (!sources.empty()) compile_all_rules(sources);
}

bool rule_scanner::load_compiled_rule(const std::string& file) {
  std::shared_ptr<const YaraRules> rules = YaraRules::Load(file);
  if (!rules) return false;
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  return true;
}

bool rule_scanner::load_network_list(const std::string& file) {
  std::optional<std::string> content = platform::ReadFileText(file);
  if (!content) return false;
  std::vector<std::string> lines = ParseNetworkList(*content);
  std::lock_guard lock(mutex_);
  network_.insert(network_.end(), lines.begin(), lines.end());
  return true;
}

bool rule_scanner::compile_all_rules(const FileMap& file_map) {
  std::shared_ptr<const YaraRules> rules = YaraRules::Compile(file_map);
  if (!rules) return false;
  std::lock_guard lock(mutex_);
  rules_ = std::move(rules);
  return true;
}

std::shared_ptr<const YaraRules> rule_scanner::Rules() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

std::optional<RuleVerdict> rule_scanner::yara_scan(const std::string& file_path) const {
  return yara_scan(file_path, nullptr);
}

std::optional<RuleVerdict> rule_scanner::yara_scan(const std::string& file_path,
                                                   const platform::FileContents* contents) const {
  try {
    std::shared_ptr<const YaraRules> rules = Rules();
    if (!rules) return std::nullopt;
    return VerdictFor(contents ? rules->ScanMemory(contents->bytes()) : rules->ScanFile(file_path), "!yr");
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<RuleVerdict> rule_scanner::yara_mem_scan(uint32_t pid) const {
  try {
    std::shared_ptr<const YaraRules> rules = Rules();
    if (!rules) return std::nullopt;
    return VerdictFor(rules->ScanProcess(pid), "!ym");
  } catch (...) {
    return std::nullopt;
  }
}

bool rule_scanner::has_rules() const { return Rules() != nullptr; }

std::vector<std::string> rule_scanner::network() const {
  std::lock_guard lock(mutex_);
  return network_;
}

bool rule_scanner::in_network(std::string_view address) const {
  std::lock_guard lock(mutex_);
  return std::find(network_.begin(), network_.end(), address) != network_.end();
}

}  // namespace zuvo::engine

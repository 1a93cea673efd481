// The rule scanner: YARA rules from the engine's Heuristic folder, matched
// against files (and on request a process's memory), and the list of known
// bad network addresses kept in the same folder.
#ifndef ZUVO_ENGINE_RULES_RULE_SCANNER_H_
#define ZUVO_ENGINE_RULES_RULE_SCANNER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuvo::platform {
class FileContents;
}

namespace zuvo::engine {

class YaraRules;

// A detection of the rules: "Trojan:WinPE/Unknown.90!yr" and its level text.
struct RuleVerdict {
  std::string label;
  std::string level;
};

// Label and level from a rule's name: the text before the first "_" and the
// text after the last one (the whole name for both when there is no "_").
std::pair<std::string, std::string> SplitRuleName(std::string_view rule);

// The namespace of a source file: its path below the rule folder with every
// separator turned into "_" (Malware/trojan.yar -> Malware_trojan.yar).
std::string RuleNamespace(std::string_view rule_folder, std::string_view file);

// Non-empty lines of a network list, trimmed; bytes that are not UTF-8 are
// dropped.
std::vector<std::string> ParseNetworkList(std::string_view content);

class rule_scanner {
 public:
  using FileCallback = std::function<void(const std::string& path)>;
  // {namespace, source path}, in the order the walk found them.
  using FileMap = std::vector<std::pair<std::string, std::string>>;

  rule_scanner();
  ~rule_scanner();
  rule_scanner(const rule_scanner&) = delete;
  rule_scanner& operator=(const rule_scanner&) = delete;

  // Walks the folder top-down, reporting each file to `callback` before it is
  // handled: compiled rule sets load at once, network lists are read, and
  // rule sources are compiled together after the walk.
  void load_path(const std::string& path, const FileCallback& callback);
  // A saved rule set; on success it replaces the current one.
  bool load_compiled_rule(const std::string& file);
  // Appends the list's entries to `network`.
  bool load_network_list(const std::string& file);
  // All sources into one set; replaces the current set only when every
  // source compiled.
  bool compile_all_rules(const FileMap& file_map);

  std::optional<RuleVerdict> yara_scan(const std::string& file_path) const;
  // The same over the file's bytes already in hand.
  std::optional<RuleVerdict> yara_scan(const std::string& file_path,
                                       const platform::FileContents* contents) const;
  std::optional<RuleVerdict> yara_mem_scan(uint32_t pid) const;

  bool has_rules() const;
  // The addresses, in load order with duplicates.
  std::vector<std::string> network() const;
  // Whether `address` (dotted decimal) equals an entry exactly.
  bool in_network(std::string_view address) const;

 private:
  std::shared_ptr<const YaraRules> Rules() const;

  mutable std::mutex mutex_;  // guards both fields below
  std::shared_ptr<const YaraRules> rules_;
  std::vector<std::string> network_;
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_RULES_RULE_SCANNER_H_

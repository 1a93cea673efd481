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

#include "engine/verdict.h"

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

class RuleScanner {
 public:
  // Told of every file of the rule folder once it is handled: `error` is
  // empty when it loaded (or is not a rule file), else why it did not. A
  // folder that yields no rules is told with the folder's own path.
  using FileCallback = std::function<void(const std::string& path, const std::string& error)>;
  // {namespace, source path}, in the order the walk found them.
  using FileMap = std::vector<std::pair<std::string, std::string>>;

  RuleScanner();
  ~RuleScanner();
  RuleScanner(const RuleScanner&) = delete;
  RuleScanner& operator=(const RuleScanner&) = delete;

  // Walks the folder top-down: compiled rule sets load at once, network
  // lists are read, and rule sources are compiled together after the walk
  // (and reported then). Returns the status afterwards.
  EngineStatus load_path(const std::string& path, const FileCallback& callback);
  // A saved rule set; on success it replaces the current one.
  bool load_compiled_rule(const std::string& file, std::string* error = nullptr);
  // Appends the list's entries to `network`.
  bool load_network_list(const std::string& file, std::string* error = nullptr);
  // All sources into one set; replaces the current set only when every
  // source compiled.
  bool compile_all_rules(const FileMap& file_map, std::string* error = nullptr);

  // The first matching rule's label, clean, or an error (no rules, the file
  // could not be read, the match failed).
  Verdict yara_scan(const std::string& file_path) const;
  // The same over the file's bytes already in hand.
  Verdict yara_scan(const std::string& file_path, const platform::FileContents* contents) const;
  // The same over the memory of the process `pid`: an error also when the
  // process is gone or its memory cannot be read.
  Verdict yara_mem_scan(uint32_t pid) const;

  bool has_rules() const;
  // Whether files can be matched: a rule set is loaded.
  EngineStatus status() const;
  // The addresses, in load order with duplicates.
  std::vector<std::string> network() const;
  // Whether `address` (dotted decimal) equals an entry exactly.
  bool in_network(std::string_view address) const;

 private:
  std::shared_ptr<const YaraRules> Rules() const;

  mutable std::mutex mutex_;  // guards both fields below
  std::shared_ptr<const YaraRules> rules_;
  std::vector<std::string> network_;
  bool load_attempted_ = false;
  std::string load_error_;  // why the last load left no rules
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_RULES_RULE_SCANNER_H_

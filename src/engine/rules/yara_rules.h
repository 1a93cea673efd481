// A compiled YARA rule set over libyara (4.5.2 in both builds). A build
// made without libyara gives a set that never compiles or loads, so the rule
// scanner answers as with an empty rule folder. Paths are UTF-8; every file
// is opened by this code, by wide path on Windows.
//
// Threading: one set may be scanned from many threads at once; Compile and
// Load may run on any thread.
#ifndef ZUVO_ENGINE_RULES_YARA_RULES_H_
#define ZUVO_ENGINE_RULES_YARA_RULES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::engine {

class YaraRules {
 public:
  // Whether this build can compile and match rules at all.
  static bool Available();
  // The libyara version this build matches with ("4.5.2"), or "none".
  static std::string Version();

  // Compiles source files, each {namespace, path}, into one set. Nothing when
  // any source fails (its first error in `error`).
  static std::unique_ptr<YaraRules> Compile(
      const std::vector<std::pair<std::string, std::string>>& sources,
      std::string* error = nullptr);
  // Loads a set saved in libyara's compiled format.
  static std::unique_ptr<YaraRules> Load(const std::string& path, std::string* error = nullptr);

  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;

  // Saves the set in libyara's compiled format.
  bool Save(const std::string& path) const;

  // The identifier of the first rule that matches, nothing when none does;
  // an error (unreadable file, no such process) is reported as false.
  struct Match {
    bool ok = false;
    std::optional<std::string> rule;
    std::vector<std::string> strings;  // that rule's strings that matched ("$eicar")
  };
  Match ScanFile(const std::string& path) const;
  // Every rule that matches the file, as "namespace:identifier" in the
  // rule set's order; nothing on an error.
  std::optional<std::vector<std::string>> AllMatchesInFile(const std::string& path) const;
  Match ScanMemory(std::span<const uint8_t> bytes) const;
  Match ScanProcess(uint32_t pid) const;

 private:
  explicit YaraRules(void* rules) : rules_(rules) {}
  void* rules_;  // YR_RULES*
};

}  // namespace zuvo::engine

#endif  // ZUVO_ENGINE_RULES_YARA_RULES_H_

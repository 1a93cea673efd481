#include "engine/rules/yara_rules.h"

#include <yara.h>

#include <cstdio>
#include <mutex>

namespace zuvo::engine {
namespace {

// libyara's global state, set up once before any thread uses it and kept for
// the life of the process.
void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { yr_initialize(); });
}

struct CompileErrors {
  int count = 0;
  std::string first;
};

void OnCompilerMessage(int error_level, const char* file_name, int line_number, const YR_RULE* rule,
                       const char* message, void* user_data) {
  if (error_level != YARA_ERROR_LEVEL_ERROR) return;
  auto* errors = static_cast<CompileErrors*>(user_data);
  if (errors->count++ == 0) {
    errors->first = std::string(file_name ? file_name : "?") + ":" + std::to_string(line_number) +
                    ": " + (message ? message : "error");
  }
}

// The first matching rule, and the identifiers of its strings that matched.
int OnScanMessage(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    auto* match = static_cast<YaraRules::Match*>(user_data);
    if (match->rule) return CALLBACK_CONTINUE;
    auto* rule = static_cast<YR_RULE*>(message_data);
    match->rule = rule->identifier;
    YR_STRING* string = nullptr;
    yr_rule_strings_foreach(rule, string) {
      YR_MATCH* found = nullptr;
      bool matched = false;
      yr_string_matches_foreach(context, string, found) {
        matched = true;
        break;
      }
      if (matched) match->strings.emplace_back(string->identifier);
    }
  }
  return CALLBACK_CONTINUE;
}

}  // namespace

bool YaraRules::Available() {
  return true;
}

std::string YaraRules::Version() {
  return YR_VERSION;
}

std::unique_ptr<YaraRules> YaraRules::Compile(
    const std::vector<std::pair<std::string, std::string>>& sources, std::string* error) {
  InitializeOnce();
  // A compiler that has seen an error, or given up its rules, must not be
  // used again (libyara asserts): every attempt takes a fresh one.
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
    if (error) *error = "cannot create a rule compiler";
    return nullptr;
  }
  CompileErrors errors;
  yr_compiler_set_callback(compiler, OnCompilerMessage, &errors);
  for (const auto& [name_space, path] : sources) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
      errors.count++;
      if (errors.first.empty()) errors.first = "cannot open " + path;
      break;
    }
    yr_compiler_add_file(compiler, file, name_space.c_str(), path.c_str());
    std::fclose(file);
    if (errors.count) break;
  }
  YR_RULES* rules = nullptr;
  if (errors.count == 0 && yr_compiler_get_rules(compiler, &rules) != ERROR_SUCCESS) {
    errors.count++;
    errors.first = "cannot build the rule set";
  }
  yr_compiler_destroy(compiler);
  if (errors.count) {
    if (error) *error = errors.first;
    return nullptr;
  }
  return std::unique_ptr<YaraRules>(new YaraRules(rules));
}

std::unique_ptr<YaraRules> YaraRules::Load(const std::string& path, std::string* error) {
  InitializeOnce();
  YR_RULES* rules = nullptr;
  int result = yr_rules_load(path.c_str(), &rules);
  if (result != ERROR_SUCCESS) {
    if (error) *error = "cannot load " + path + " (libyara error " + std::to_string(result) + ")";
    return nullptr;
  }
  return std::unique_ptr<YaraRules>(new YaraRules(rules));
}

YaraRules::~YaraRules() {
  yr_rules_destroy(static_cast<YR_RULES*>(rules_));
}

bool YaraRules::Save(const std::string& path) const {
  return yr_rules_save(static_cast<YR_RULES*>(rules_), path.c_str()) == ERROR_SUCCESS;
}

YaraRules::Match YaraRules::ScanFile(const std::string& path) const {
  Match match;
  int result = yr_rules_scan_file(static_cast<YR_RULES*>(rules_), path.c_str(),
                                  SCAN_FLAGS_REPORT_RULES_MATCHING, OnScanMessage, &match, 0);
  match.ok = result == ERROR_SUCCESS;
  return match;
}

YaraRules::Match YaraRules::ScanMemory(std::span<const uint8_t> bytes) const {
  Match match;
  int result = yr_rules_scan_mem(static_cast<YR_RULES*>(rules_), bytes.data(), bytes.size(),
                                 SCAN_FLAGS_REPORT_RULES_MATCHING, OnScanMessage, &match, 0);
  match.ok = result == ERROR_SUCCESS;
  return match;
}

YaraRules::Match YaraRules::ScanProcess(uint32_t pid) const {
  Match match;
  int result = yr_rules_scan_proc(static_cast<YR_RULES*>(rules_), static_cast<int>(pid),
                                  SCAN_FLAGS_REPORT_RULES_MATCHING, OnScanMessage, &match, 0);
  match.ok = result == ERROR_SUCCESS;
  return match;
}

}  // namespace zuvo::engine

#include "engine/rules/yara_rules.h"

#include <yara.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/paths.h"
#include "platform/file_contents.h"
#include "platform/open_file.h"
#include "platform/path_rules.h"

namespace zuvo::engine {
namespace {

// libyara's global state, set up once before any thread uses it and kept for
// the life of the process.
void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { yr_initialize(); });
}

// Filled by OnCompilerMessage and by Compile's own failures; a count above zero means no set is
// handed out.
struct CompileErrors {
  int count = 0;
  std::string first;
};

void OnCompilerMessage(int error_level, const char* file_name, int line_number, const YR_RULE* rule,
                       const char* message, void* user_data) {
  // Warnings come through this callback too and must not fail the set.
  if (error_level != YARA_ERROR_LEVEL_ERROR) return;
  auto* errors = static_cast<CompileErrors*>(user_data);
  // The first error's text is kept, in the form "a.yar:12: MESSAGE"; later ones only raise the
  // count.
  if (errors->count++ == 0) {
    errors->first = std::string(file_name ? file_name : "?") + ":" + std::to_string(line_number) +
                    ": " + (message ? message : "error");
  }
}

// An include is read here as well, relative to the including file as
// libyara itself would, so that it too opens by wide path on Windows
// (libyara's own lookup found no include there at all, under Wine).
constexpr size_t kIncludeReadChunk = 1 << 16;

const char* ReadInclude(const char* include_name, const char* calling_file, const char*, void*) {
  std::string path = include_name;
  if (calling_file && !platform::NativePathRules::IsAbsolute(path)) {
    path = JoinPath(ParentPath(calling_file), path);
  }
  std::string text;
  bool read = platform::ReadRegularFile(
      path, kIncludeReadChunk,
      [&](const uint8_t* data, size_t n) { text.append(reinterpret_cast<const char*>(data), n); });
  if (!read) return nullptr;  // libyara reports the include it could not open
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void FreeInclude(const char* text, void*) {
  std::free(const_cast<char*>(text));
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

int CollectAll(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data) {
  if (message == CALLBACK_MSG_RULE_MATCHING) {
    auto* rule = static_cast<YR_RULE*>(message_data);
    static_cast<std::vector<std::string>*>(user_data)->push_back(std::string(rule->ns->name) + ":" +
                                                                 rule->identifier);
  }
  return CALLBACK_CONTINUE;
}

// Scans a file by handle: it is opened by wide path on Windows (libyara's
// own open is narrow) and is a regular file, never a FIFO that would block.
int ScanByHandle(YR_RULES* rules, const std::string& path, YR_CALLBACK_FUNC callback,
                 void* user_data) {
  std::unique_ptr<platform::ReadOnlyFile> file = platform::ReadOnlyFile::Open(path);
  if (!file) return ERROR_COULD_NOT_OPEN_FILE;
#ifdef _WIN32
  auto descriptor = reinterpret_cast<YR_FILE_DESCRIPTOR>(file->native());
#else
  auto descriptor = static_cast<YR_FILE_DESCRIPTOR>(file->native());
#endif
  return yr_rules_scan_fd(rules, descriptor, SCAN_FLAGS_REPORT_RULES_MATCHING, callback, user_data,
                          0);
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
  yr_compiler_set_include_callback(compiler, ReadInclude, FreeInclude, nullptr);
  for (const auto& [name_space, path] : sources) {
    // Opened here by wide path on Windows: libyara's own narrow fopen
    // cannot open names outside the code page.
    std::FILE* file = platform::OpenStream(path, "rb");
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
  std::FILE* file = platform::OpenStream(path, "rb");
  if (!file) {
    if (error) *error = "cannot open " + path;
    return nullptr;
  }
  YR_STREAM stream{};
  stream.user_data = file;
  stream.read = [](void* ptr, size_t size, size_t count, void* user_data) {
    return std::fread(ptr, size, count, static_cast<std::FILE*>(user_data));
  };
  YR_RULES* rules = nullptr;
  int result = yr_rules_load_stream(&stream, &rules);
  std::fclose(file);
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
  std::FILE* file = platform::OpenStream(path, "wb");
  if (!file) return false;
  YR_STREAM stream{};
  stream.user_data = file;
  stream.write = [](const void* ptr, size_t size, size_t count, void* user_data) {
    return std::fwrite(ptr, size, count, static_cast<std::FILE*>(user_data));
  };
  bool saved = yr_rules_save_stream(static_cast<YR_RULES*>(rules_), &stream) == ERROR_SUCCESS;
  return std::fclose(file) == 0 && saved;
}

YaraRules::Match YaraRules::ScanFile(const std::string& path) const {
  Match match;
  match.ok = ScanByHandle(static_cast<YR_RULES*>(rules_), path, OnScanMessage, &match) ==
             ERROR_SUCCESS;
  return match;
}

std::optional<std::vector<std::string>> YaraRules::AllMatchesInFile(const std::string& path) const {
  std::vector<std::string> matched;
  if (ScanByHandle(static_cast<YR_RULES*>(rules_), path, CollectAll, &matched) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return matched;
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

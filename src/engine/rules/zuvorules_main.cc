// zuvorules RULE_FILE... -- FILE...: for each file one line, its path, a tab
// and every rule that matches it ("namespace:rule", comma-separated, in the
// rule set's order), or "error". Each rule file is its own namespace, named
// by its base name. Exit status 1 when a file could not be scanned, 2 when
// the rules do not compile. Lets the two builds' rule matches be compared.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "engine/rules/yara_rules.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = zuvo::platform::CommandLineArgs(argc, argv);
  std::vector<std::pair<std::string, std::string>> sources;
  size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i)
    sources.emplace_back(zuvo::BaseName(args[i]), args[i]);
  if (sources.empty() || i == args.size()) {
    std::fprintf(stderr, "usage: zuvorules RULE_FILE... -- FILE...\n");
    return 2;
  }
  std::string error;
  auto rules = zuvo::engine::YaraRules::Compile(sources, &error);
  if (!rules) {
    std::fprintf(stderr, "zuvorules: %s\n", error.c_str());
    return 2;
  }
  int status = 0;
  for (++i; i < args.size(); ++i) {
    auto matched = rules->AllMatchesInFile(args[i]);
    std::string line = args[i] + "\t";
    if (!matched) {
      line += "error";
      status = 1;
    }
    for (size_t m = 0; matched && m < matched->size(); ++m) line += (m ? "," : "") + (*matched)[m];
    std::printf("%s\n", line.c_str());
  }
  return status;
}

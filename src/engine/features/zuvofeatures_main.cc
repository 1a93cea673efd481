// zuvofeatures [--capabilities RULES] FILE...: one JSON object per file and
// line,
//   {"path": ..., "features": {name: value, ...} | null, "dlls": [...],
//    "apis": [...], "capabilities": [{"id", "strength", "evidence"}, ...]},
// the features in emission order, followed by the capability columns
// (Cap_<technique id with '.' as '_'>: 0 none, 1 present by name or string,
// 2 confirmed by code; then Cap_RuntimeResolvedCount, Cap_EncodedNameCount
// and Cap_Count). The capability rules are Engine/Properties/capabilities.json
// beside this program unless --capabilities names others; without them it
// gives nothing (exit status 2). A file that gives no record (not an image,
// empty, too large) has null features; one that cannot be read at all (a
// FIFO, device, folder or missing file) also gets "error", is told on
// standard error, and makes the exit status 1.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "core/json.h"
#include "core/paths.h"
#include "engine/capabilities/capabilities.h"
#include "engine/features/features.h"
#include "platform/environment.h"
#include "platform/file_contents.h"

int main(int argc, char** argv) {
  int first = 1;
  std::string rules_path = zuvo::JoinPath(
      zuvo::JoinPath(zuvo::JoinPath(zuvo::ParentPath(zuvo::platform::ExecutablePath()), "Engine"),
                     "Properties"),
      "capabilities.json");
  if (argc > 2 && std::strcmp(argv[1], "--capabilities") == 0) {
    rules_path = argv[2];
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: zuvofeatures [--capabilities RULES] FILE...\n");
    return 2;
  }
  std::string rules_error;
  auto rules = zuvo::engine::CapabilityRules::Load(rules_path, &rules_error);
  if (!rules) {
    std::fprintf(stderr, "zuvofeatures: %s\n", rules_error.c_str());
    return 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    zuvo::Json line = zuvo::Json::object();
    line["path"] = argv[i];
    std::string error;
    auto failure = zuvo::platform::FileContents::Failure::kNone;
    // Opened once, checked to be a regular file before any read.
    auto contents = zuvo::platform::FileContents::Open(argv[i], zuvo::engine::kMaxFeatureFileSize,
                                                       &error, &failure);
    std::optional<zuvo::engine::FeatureRecord> record;
    // The capabilities first: the extraction hands pages back as it goes.
    zuvo::engine::CapabilityReport report;
    if (contents) report = rules->Analyze(contents->bytes());
    try {
      if (contents) record = zuvo::engine::ExtractFeatures(argv[i], *contents, {});
    } catch (const std::exception& e) {
      error = std::string("cannot extract the features of ") + argv[i] + ": " + e.what();
    }
    zuvo::Json capabilities = zuvo::Json::array();
    if (record) {
      zuvo::Json features = zuvo::Json::object();
      for (const auto& [name, value] : record->base) features[std::string(name)] = value;
      for (const auto& [name, value] : report.Columns(*rules)) features[name] = value;
      for (const auto& hit : report.hits) {
        capabilities.push_back(
            {{"id", hit.id}, {"strength", hit.strength}, {"evidence", hit.evidence}});
      }
      line["features"] = std::move(features);
      line["dlls"] = record->dlls;
      line["apis"] = record->apis;
    } else {
      line["features"] = nullptr;
      line["dlls"] = zuvo::Json::array();
      line["apis"] = zuvo::Json::array();
    }
    line["capabilities"] = std::move(capabilities);
    if ((!contents && failure == zuvo::platform::FileContents::Failure::kUnreadable) ||
        (contents && !error.empty())) {
      if (error.empty()) error = std::string("cannot read ") + argv[i];
      line["error"] = error;
      std::fprintf(stderr, "zuvofeatures: %s\n", error.c_str());
      status = 1;
    }
    // Names from the file may hold any bytes: never fail the whole line.
    std::cout << line.dump(-1, ' ', false, zuvo::Json::error_handler_t::replace) << '\n';
  }
  return status;
}

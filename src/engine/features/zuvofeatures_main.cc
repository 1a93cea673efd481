// zuvofeatures FILE...: one JSON object per file and line,
// {"path": ..., "features": {name: value, ...} | null, "dlls": [...], "apis": [...]},
// the features in emission order. A file that gives no record (not an image,
// empty, too large) has null features; one that cannot be read at all (a
// FIFO, device, folder or missing file) also gets "error", is told on
// standard error, and makes the exit status 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/json.h"
#include "engine/features/features.h"
#include "platform/file_contents.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zuvofeatures FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    zuvo::Json line = zuvo::Json::object();
    line["path"] = argv[i];
    std::string error;
    auto failure = zuvo::platform::FileContents::Failure::kNone;
    // Opened once, checked to be a regular file before any read.
    auto contents = zuvo::platform::FileContents::Open(argv[i], zuvo::engine::kMaxFeatureFileSize,
                                                       &error, &failure);
    std::optional<zuvo::engine::FeatureRecord> record;
    if (contents) record = zuvo::engine::ExtractFeatures(argv[i], *contents, {});
    if (record) {
      zuvo::Json features = zuvo::Json::object();
      for (const auto& [name, value] : record->base) features[std::string(name)] = value;
      line["features"] = std::move(features);
      line["dlls"] = record->dlls;
      line["apis"] = record->apis;
    } else {
      line["features"] = nullptr;
      line["dlls"] = zuvo::Json::array();
      line["apis"] = zuvo::Json::array();
    }
    if (!contents && failure == zuvo::platform::FileContents::Failure::kUnreadable) {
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

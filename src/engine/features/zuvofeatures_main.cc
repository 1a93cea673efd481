// zuvofeatures FILE...: one JSON object per file and line,
// {"path": ..., "features": {name: value, ...} | null, "dlls": [...], "apis": [...]},
// the features in emission order.
#include <cstdio>
#include <iostream>

#include "core/json.h"
#include "engine/features/features.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zuvofeatures FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    zuvo::Json line = zuvo::Json::object();
    line["path"] = argv[i];
    auto record = zuvo::engine::ExtractFeatures(argv[i]);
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
    // Names from the file may hold any bytes: never fail the whole line.
    std::cout << line.dump(-1, ' ', false, zuvo::Json::error_handler_t::replace) << '\n';
  }
  return 0;
}

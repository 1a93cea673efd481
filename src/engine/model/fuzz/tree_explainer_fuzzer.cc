// libFuzzer target: the model-file reader of the tree explainer over
// arbitrary bytes. Any crash, overread or hang is a bug; an explainer that
// loads must explain a row without fault, and its contributions must add up.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/model/tree_explainer.h"
#include "platform/filesystem.h"

// The file reader is not what is fuzzed here.
namespace zuvo::platform {
std::optional<std::string> ReadFileText(std::string_view, std::string*) {
  return std::nullopt;
}
}  // namespace zuvo::platform

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto explainer = zuvo::engine::TreeExplainer::FromBytes(bytes, &error);
  if (!explainer) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (explainer->columns() > (1u << 20)) return 0;  // a row that size is no test of the reader
  std::vector<float> row(explainer->columns(), 0.5f);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(i % 7) - 2.0f;
  auto result = explainer->Explain(row);
  if (!result) __builtin_trap();
  double sum = result->bias, scale = std::abs(result->bias) + std::abs(result->margin);
  for (double c : result->contributions) {
    sum += c;
    scale += std::abs(c);
  }
  if (std::isfinite(scale) && std::abs(sum - result->margin) > 1e-9 * scale + 1e-300) {
    __builtin_trap();
  }
  return 0;
}

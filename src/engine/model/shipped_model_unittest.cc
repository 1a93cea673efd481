// The model and feature list shipped in Engine/Properties, with the real
// feature extraction, on small generated fixtures: one malicious-like
// program (injection imports, packed payload) and ordinary programs built by
// the same tool chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/paths.h"
#include "engine/model/pe_scanner.h"
#include "platform/environment.h"

namespace zuvo::engine {
namespace {

std::string BesideTests(const std::string& a, const std::string& b) {
  return JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), a), b);
}

TEST(ShippedModelTest, LabelsTheMaliciousLikeFixtureAndNotTheBenignOnes) {
  PeScanner scanner;
  std::vector<std::string> found;
  EngineStatus status = scanner.load_path(BesideTests("Engine", "Properties"),
                                          [&](const std::string& f, const std::string& error) {
                                            EXPECT_EQ(error, "") << f;
                                            found.push_back(f);
                                          });
  ASSERT_TRUE(status.available()) << status.reason;
  ASSERT_TRUE(scanner.has_model());
  // The shipped model reads the capability columns and none of the features
  // that mainly name a compiler or linker: a retraining that lets them back
  // in would let the tool chain decide again.
  const std::vector<std::string> order = scanner.feature_order();
  ASSERT_FALSE(order.empty());
  EXPECT_TRUE(std::any_of(order.begin(), order.end(),
                          [](const std::string& n) { return n.rfind("Cap_", 0) == 0; }));
  for (const std::string& name : order) {
    for (const char* prefix : {"DllHash_", "ApiHash_", "SectionHash_", "HasRichHeader",
                               "MajorLinkerVersion", "TimeDateStamp", "ByteHist_"}) {
      EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
    }
  }

  // The fixture hijacks threads and queues APCs into another process. The
  // model trained on several authors and tool chains scores it between the
  // Suspicious and Malware thresholds, so it is judged in sensitive mode.
  Verdict malicious = scanner.pe_scan(BesideTests("model_testdata", "malicious_like.exe"), true);
  ASSERT_TRUE(malicious.detected()) << malicious;
  EXPECT_EQ(malicious.label().rfind("General:WinPE/", 0), 0u) << malicious;
  for (const char* name : {"benign_console.exe", "benign_window.exe"}) {
    EXPECT_EQ(scanner.pe_scan(BesideTests("model_testdata", name), true), Verdict::Clean()) << name;
  }
  // Not a PE image: no record, clean.
  EXPECT_EQ(scanner.pe_scan(BesideTests("model_testdata", "map_int_keys.onnx"), true),
            Verdict::Clean());
}

}  // namespace
}  // namespace zuvo::engine

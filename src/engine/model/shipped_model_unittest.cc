// The model and feature list shipped in Engine/Properties, with the real
// feature extraction, on small generated fixtures: one malicious-like
// program (injection imports, packed payload) and ordinary programs built by
// the same tool chain.
#include <gtest/gtest.h>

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
  ASSERT_FALSE(scanner.feature_order().empty());
  EXPECT_EQ(scanner.dll_hash_dim(), 128);
  EXPECT_EQ(scanner.api_hash_dim(), 1024);

  Verdict malicious = scanner.pe_scan(BesideTests("model_testdata", "malicious_like.exe"));
  ASSERT_TRUE(malicious.detected()) << malicious;
  EXPECT_EQ(malicious.label().rfind("General:WinPE/Malware.", 0), 0u) << malicious;
  for (const char* name : {"benign_console.exe", "benign_window.exe"}) {
    EXPECT_EQ(scanner.pe_scan(BesideTests("model_testdata", name), true), Verdict::Clean()) << name;
  }
  // Not a PE image: no record, clean.
  EXPECT_EQ(scanner.pe_scan(BesideTests("model_testdata", "map_int_keys.onnx"), true),
            Verdict::Clean());
}

}  // namespace
}  // namespace zuvo::engine

/*
 * Checks the rules that decide whether a key and value may be stored by an update, and which
 * service addresses are accepted. No store is built: each test feeds a table of cases straight to
 * the free functions. Addresses go through both IsAllowedApiHost and CheckConfigValue, so the two
 * address settings cannot drift from the predicate.
 */
#include "core/config_schema.h"

#include <gtest/gtest.h>

#include "core/config_store.h"

namespace zuvo {
namespace {

TEST(ConfigSchemaTest, EveryDefaultIsAcceptedExceptWhatTheListsAndProgramOwn) {
  Json defaults = ConfigDefaults();
  for (auto& [key, value] : defaults.items()) {
    // These four are refused even with their own default as the value. The store sets the version
    // itself on load, and list writers use Put, which does not run this check.
    bool owned =
        key == "version" || key == "white_list" || key == "quarantine" || key == "block_list";
    if (owned) {
      EXPECT_THROW(CheckConfigValue(key, value), ConfigValueError) << key;
    } else {
      EXPECT_NO_THROW(CheckConfigValue(key, value)) << key;
    }
  }
}

TEST(ConfigSchemaTest, RefusedValues) {
  // 101 levels in about 200 bytes of text, so depth refuses it and not the size limit.
  Json deep = Json::array();
  for (int i = 0; i < 100; ++i) deep = Json::array({deep});
  // Several rows sit just past a limit: 65 workers against 64, 1025 bytes of theme against 1024,
  // 257 extensions against 256.
  struct Case {
    std::string key;
    Json value;
  } cases[] = {
      {"no_such_key", true},
      {"process_switch", 1},
      {"process_switch", "true"},
      {"size", 1.5},
      {"size", -1},
      {"size", int64_t{5} << 30},
      {"scan_workers", -1},
      {"scan_workers", 65},
      {"scan_workers", 2.5},
      {"theme", std::string(ConfigLimits::kTextBytes + 1, 'x')},
      {"language", "klingon_switch"},
      {"api_key", "abc\r\nX-Other: 1"},
      {"suffix", Json::array({"exe"})},
      {"suffix", Json::array({5})},
      {"suffix", Json(std::vector<std::string>(ConfigLimits::kSuffixItems + 1, ".exe"))},
      {"block", Json::array({-1})},
      {"block", Json::array({"2001"})},
      {"custom_rule", deep},
      {"custom_rule", Json::array({std::string(ConfigLimits::kCustomRuleBytes, 'x')})},
      {"white_list", Json::array({Json{{"file", "/"}, {"time", 0}}})},
      {"scan_schedule", Json{{"kind", "smart"}, {"every", "daily"}, {"day", 1}, {"time", "25:00"}}},
      {"scan_schedule", Json{{"kind", "deep"}, {"every", "daily"}, {"day", 1}, {"time", "12:00"}}},
      {"scan_schedule", Json::object()},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(CheckConfigValue(c.key, c.value), ConfigValueError)
        << c.key << " = " << c.value.dump().substr(0, 80);
  }
}

// The cloud service and the release service alike.
TEST(ConfigSchemaTest, ApiHostIsHttpsExceptOnThisMachine) {
  for (const char* url : {"https://cloud.example", "https://cloud.example:8443/v1/",
                          "HTTPS://Cloud.Example", "http://127.0.0.1", "http://127.8.9.10:8080/x",
                          "http://localhost:5000", "http://[::1]:9000/"}) {
    EXPECT_TRUE(IsAllowedApiHost(url)) << url;
    EXPECT_NO_THROW(CheckConfigValue("api_host", url)) << url;
    EXPECT_NO_THROW(CheckConfigValue("update_url", url)) << url;
  }
  for (const char* url :
       {"http://cloud.example", "http://128.0.0.1", "http://127.0.0.1.evil.example",
        "http://localhost.evil.example", "http://127.0.0.1@evil.example/", "ftp://127.0.0.1",
        "https://", "http://[::2]/", "cloud.example", "", "https://a b.example",
        "http://127.0.0.1\\@evil.example"}) {
    EXPECT_FALSE(IsAllowedApiHost(url)) << url;
    EXPECT_THROW(CheckConfigValue("api_host", url), ConfigValueError) << url;
    EXPECT_THROW(CheckConfigValue("update_url", url), ConfigValueError) << url;
  }
}

}  // namespace
}  // namespace zuvo

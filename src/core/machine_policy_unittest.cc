/*
 * Checks the policy parser with one text it must take and a table of texts it must refuse, each
 * paired with a piece of the reason expected.
 */
#include "core/machine_policy.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(MachinePolicyTest, TakesSettingsOfTheDefaultsTableWholeOrNotAtAll) {
  std::string error;
  std::optional<MachinePolicy> good = ParseMachinePolicy(
      R"({"settings": {"process_switch": true, "scan_workers": 2}, "locked": ["process_switch"]})",
      &error);
  ASSERT_TRUE(good) << error;
  // Compared as whole objects, so an extra, lost or converted setting fails too.
  EXPECT_EQ(good->settings, Json::parse(R"({"process_switch": true, "scan_workers": 2})"));
  EXPECT_EQ(good->locked, std::set<std::string>{"process_switch"});

  struct Case {
    const char* text;
    const char* said;  // part of the reason
  } refused[] = {
      {"{ not json", "not JSON"},
      {"[]", "not a JSON object"},
      {R"({"settings": {"no_such_switch": true}})", "no_such_switch"},
      {R"({"settings": {"process_switch": "yes"}})", "process_switch"},
      {R"({"settings": {"white_list": []}})", "white_list"},
      {R"({"settings": {"process_switch": true}, "locked": ["network_switch"]})",
       "locked but given no value"},
      {R"({"settings": {}, "locked": "process_switch"})", "not a list"},
      {R"({"settings": {}, "extra": 1})", "unknown entry"},
  };
  for (const Case& c : refused) {
    // Emptied for each case, so a reason left by the case before cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(ParseMachinePolicy(c.text, &error)) << c.text;
    // Only a fragment is matched, which leaves the rest of the wording free to change.
    EXPECT_NE(error.find(c.said), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace zuvo

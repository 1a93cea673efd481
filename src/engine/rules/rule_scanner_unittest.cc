#include "engine/rules/rule_scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/paths.h"
#include "engine/rules/yara_rules.h"
#include "platform/environment.h"
#include "platform/file_contents.h"
#include "tests/support/test_support.h"
#ifdef _WIN32
#include "tests/support/spawned_process.h"
#else
#include "tests/support/child_process.h"
#endif

namespace zuvo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A raw literal, so that the backslash in the EICAR test string stays a plain character and starts
// no escape.
constexpr char kEicar[] = R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

// The text goes between the quotes unescaped, so it must hold no quote or backslash. The rule
// matches wherever the text occurs in the data.
std::string Rule(const std::string& name, const std::string& text) {
  return "rule " + name + " { strings: $a = \"" + text + "\" condition: $a }\n";
}

// The label of a detection, nothing when clean, "error" for an error.
std::optional<std::string> Label(const Verdict& v) {
  // Errors get a value of their own, so a failed scan cannot compare equal to a clean one.
  if (v.error()) return "error";
  return v.detected() ? std::optional(v.label()) : std::nullopt;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and inside a helper
// function it would let the test body run on.
#define REQUIRE_YARA() \
  if (!YaraRules::Available()) GTEST_SKIP() << "this build has no YARA engine"

// The middle words of a name are dropped, as in Ransom_Shadow_Copy_Delete_80, and a name ending in
// "_" has an empty level.
TEST(RuleNamesTest, LabelAndLevelFromTheRuleName) {
  struct Case {
    const char* rule;
    const char* label;
    const char* level;
  } cases[] = {
      {"Trojan_Generic_90", "Trojan", "90"}, {"Ransom_Shadow_Copy_Delete_80", "Ransom", "80"},
      {"Eicar_70", "Eicar", "70"},           {"Standalone", "Standalone", "Standalone"},
      {"Trailing_", "Trailing", ""},
  };
  for (const Case& c : cases) {
    auto [label, level] = SplitRuleName(c.rule);
    EXPECT_EQ(label, c.label) << c.rule;
    EXPECT_EQ(level, c.level) << c.rule;
  }
}

// The second case keeps the capitals of .YARA, since only separators are changed; the third gives
// the folder with its trailing separator.
TEST(RuleNamesTest, NamespaceIsThePathBelowTheFolder) {
  EXPECT_EQ(RuleNamespace("/e/Heuristic", "/e/Heuristic/Malware/trojan.yar"), "Malware_trojan.yar");
  EXPECT_EQ(RuleNamespace("C:\\e\\Heuristic", "C:\\e\\Heuristic\\a\\b\\x.YARA"), "a_b_x.YARA");
  EXPECT_EQ(RuleNamespace("/e/Heuristic/", "/e/Heuristic/top.yar"), "top.yar");
}

TEST(NetworkListTest, TrimmedNonEmptyLinesOnly) {
  EXPECT_THAT(
      ParseNetworkList("  10.0.0.1  \n\n\t\r\n192.168.1.5\r\n 10.0.0.1\n# not a comment\nlast"),
      ElementsAre("10.0.0.1", "192.168.1.5", "10.0.0.1", "# not a comment", "last"));
  // Bytes that do not decode are dropped, the rest of the line stays.
  EXPECT_THAT(ParseNetworkList("1.2.\xff"
                               "3.4\n\xc3\xa9t\xc3\n"),
              ElementsAre("1.2.3.4", "\xc3\xa9t"));
  EXPECT_TRUE(ParseNetworkList("").empty());
}

// Without rules the scanner cannot judge a file, and says so.
TEST(RuleScannerTest, EmptyOrMissingFolderHasNothing) {
  testing::TempDir dir, empty;
  RuleScanner scanner;
  EXPECT_EQ(scanner.status().state, EngineStatus::State::kNotLoaded);
  EXPECT_TRUE(scanner.yara_scan(dir.WriteFile("eicar.com", kEicar)).error());
  for (const std::string& folder : {dir.Child("missing"), empty.path()}) {
    std::vector<std::pair<std::string, std::string>> reported;
    EngineStatus status = scanner.load_path(
        folder,
        [&](const std::string& f, const std::string& error) { reported.emplace_back(f, error); });
    EXPECT_EQ(status.state, EngineStatus::State::kUnavailable);
    EXPECT_EQ(status.reason, "no rules in " + folder);
    EXPECT_THAT(reported, ElementsAre(std::pair(folder, status.reason)));
  }
  EXPECT_FALSE(scanner.has_rules());
  EXPECT_TRUE(scanner.network().empty());
  EXPECT_EQ(scanner.yara_scan(dir.Child("eicar.com")),
            Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, "no rules in " + empty.path()));
}

TEST(RuleScannerTest, LoadPathReportsFilesReadsListsAndCompilesSources) {
  REQUIRE_YARA();
  testing::TempDir rules;
  rules.WriteFile("Malware/TROJAN.YAR", Rule("Trojan_Generic_90", "zuvo-trojan-marker"));
  // The same rule name in another file compiles: each file has its namespace.
  rules.WriteFile("Other/trojan.yara", Rule("Trojan_Generic_90", "zuvo-other-marker"));
  rules.WriteFile("Network/bad.ip", "203.0.113.7\n\n  198.51.100.1 \n");
  rules.WriteFile("README.txt", "read as a list too\n");
  rules.WriteFile("notes.md", "ignored");
  std::vector<std::string> reported;
  RuleScanner scanner;
  EngineStatus status =
      scanner.load_path(rules.path(), [&](const std::string& f, const std::string& error) {
        EXPECT_EQ(error, "") << f;
        reported.push_back(f);
      });

  EXPECT_TRUE(status.available());
  // Rule sources and lists are the engine's files; notes beside them are not.
  EXPECT_EQ(reported.size(), 4u);
  EXPECT_THAT(reported, ::testing::Not(::testing::Contains(rules.Child("notes.md"))));
  EXPECT_THAT(scanner.network(),
              UnorderedElementsAre("203.0.113.7", "198.51.100.1", "read as a list too"));
  EXPECT_TRUE(scanner.in_network("203.0.113.7"));
  EXPECT_FALSE(scanner.in_network("203.0.113.70"));

  testing::TempDir files;
  Verdict found = scanner.yara_scan(files.WriteFile("a.exe", "MZ....zuvo-trojan-marker...."));
  EXPECT_EQ(found, Verdict::Detected("Trojan:WinPE/Unknown.90!yr"));
  // The detection names its rule and the strings of it that matched.
  ASSERT_NE(found.explanation(), nullptr);
  ASSERT_EQ(found.explanation()->rules.size(), 1u);
  EXPECT_EQ(found.explanation()->rules[0].rule, "Trojan_Generic_90");
  EXPECT_THAT(found.explanation()->rules[0].matched, ElementsAre("$a"));
  EXPECT_EQ(Label(scanner.yara_scan(files.WriteFile("b.exe", "zuvo-other-marker"))),
            "Trojan:WinPE/Unknown.90!yr");
  EXPECT_EQ(scanner.yara_scan(files.WriteFile("clean.exe", "nothing to see")), Verdict::Clean());
  EXPECT_EQ(scanner.yara_scan(files.WriteFile("empty.exe", "")), Verdict::Clean());
  // What cannot be read is not clean: gone, or a folder given as a file.
  EXPECT_TRUE(scanner.yara_scan(files.Child("missing.exe")).error());
  EXPECT_TRUE(scanner.yara_scan(files.path()).error());
}

// old.yc loads during the walk and new.yar compiles after it, so the outcome does not depend on
// which file the walk finds first.
TEST(RuleScannerTest, SourcesWinOverCompiledFiles) {
  REQUIRE_YARA();
  testing::TempDir work;
  auto compiled = YaraRules::Compile(
      {{"c", work.WriteFile("c.yar", Rule("Compiled_Old_60", "zuvo-compiled"))}});
  ASSERT_TRUE(compiled);
  testing::TempDir rules;
  ASSERT_TRUE(compiled->Save(rules.Child("old.yc")));
  rules.WriteFile("new.yar", Rule("Source_New_70", "zuvo-source"));

  RuleScanner scanner;
  // A null callback is allowed: load_path tests it before each call.
  scanner.load_path(rules.path(), nullptr);
  EXPECT_EQ(Label(scanner.yara_scan(work.WriteFile("s", "zuvo-source"))),
            "Source:WinPE/Unknown.70!yr");
  // The set from the sources replaces the compiled one and is not merged with it, so the old
  // marker no longer matches.
  EXPECT_EQ(scanner.yara_scan(work.WriteFile("c", "zuvo-compiled")), Verdict::Clean());
}

// Sources that do not compile, with nothing loaded before them: each source
// is told the compiler's reason (which names the bad file), and the rules
// answer with errors, never clean.
TEST(RuleScannerTest, SourcesThatDoNotCompileLeaveTheRulesUnavailable) {
  REQUIRE_YARA();
  testing::TempDir rules;
  std::string good = rules.WriteFile("good.yar", Rule("Good_Rule_70", "zuvo-good"));
  std::string bad = rules.WriteFile("bad.yar", "rule Broken_1 { condition: $missing }\n");
  RuleScanner scanner;
  std::map<std::string, std::string> told;
  EngineStatus status = scanner.load_path(
      rules.path(), [&](const std::string& f, const std::string& error) { told[f] = error; });
  EXPECT_EQ(status.state, EngineStatus::State::kUnavailable);
  EXPECT_THAT(status.reason, ::testing::HasSubstr(bad));
  EXPECT_EQ(told,
            (std::map<std::string, std::string>{{good, status.reason}, {bad, status.reason}}));
  testing::TempDir work;
  EXPECT_EQ(scanner.yara_scan(work.WriteFile("g", "zuvo-good")),
            Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, status.reason));
}

TEST(RuleScannerTest, OneBadSourceKeepsThePreviousRules) {
  REQUIRE_YARA();
  testing::TempDir work;
  auto compiled = YaraRules::Compile(
      {{"c", work.WriteFile("c.yar", Rule("Compiled_Old_60", "zuvo-compiled"))}});
  ASSERT_TRUE(compiled);
  testing::TempDir rules;
  ASSERT_TRUE(compiled->Save(rules.Child("set.YRC")));
  rules.WriteFile("good.yar", Rule("Good_Rule_70", "zuvo-good"));
  rules.WriteFile("bad.yar", "rule Broken_1 { condition: $missing }\n");

  RuleScanner scanner;
  // set.YRC loads during the walk, then the compilation of the two sources fails and leaves it in
  // place. The compiled marker is therefore still found, and the one from good.yar is not.
  scanner.load_path(rules.path(), nullptr);
  EXPECT_EQ(Label(scanner.yara_scan(work.WriteFile("c", "zuvo-compiled"))),
            "Compiled:WinPE/Unknown.60!yr");
  EXPECT_EQ(scanner.yara_scan(work.WriteFile("g", "zuvo-good")), Verdict::Clean());

  // Later compilations work again: the failed compiler was not reused.
  EXPECT_TRUE(scanner.compile_all_rules({{"g", rules.Child("good.yar")}}));
  // The same file was clean above under the compiled set and is detected now that good.yar has
  // replaced it.
  EXPECT_EQ(Label(scanner.yara_scan(work.Child("g"))), "Good:WinPE/Unknown.70!yr");
  EXPECT_FALSE(scanner.compile_all_rules({{"b", rules.Child("bad.yar")}}));
  // A source that does not exist fails like one with bad text, and the next scan shows that both
  // failures left the current set alone.
  EXPECT_FALSE(scanner.compile_all_rules({{"m", rules.Child("missing.yar")}}));
  EXPECT_EQ(Label(scanner.yara_scan(work.Child("g"))), "Good:WinPE/Unknown.70!yr");

  // A file that is not a compiled set changes nothing either.
  EXPECT_FALSE(scanner.load_compiled_rule(rules.WriteFile("junk.yc", "junk")));
  EXPECT_TRUE(scanner.has_rules());
}

TEST(RuleScannerTest, SharedRulesMatchOnManyThreads) {
  REQUIRE_YARA();
  testing::TempDir dir;
  RuleScanner scanner;
  ASSERT_TRUE(scanner.compile_all_rules(
      {{"e", dir.WriteFile("e.yar", Rule("Eicar_Test_70", "EICAR-STANDARD"))}}));
  std::string file = dir.WriteFile("eicar.com", kEicar);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (Label(scanner.yara_scan(file)) != "Eicar:WinPE/Unknown.70!yr") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

#ifndef _WIN32
TEST(RuleScannerTest, MatchesAProcessMemory) {
  REQUIRE_YARA();
  testing::TempDir dir;
  RuleScanner scanner;
  // The marker reaches the child's memory only through its arguments; a fresh
  // program is run so no copy of this test's memory is there.
  std::string marker = std::string("zuvo-memory-") + "marker-5f2c";
  ASSERT_TRUE(
      scanner.compile_all_rules({{"m", dir.WriteFile("m.yar", Rule("Memory_Marker_75", marker))}}));
  testing::ChildProcess child({"/bin/sh", "-c", "echo ready; sleep 30", marker}, {});
  ASSERT_EQ(child.ReadLine(std::chrono::seconds(10)), "ready");
  Verdict verdict = scanner.yara_mem_scan(static_cast<uint32_t>(child.pid()));
  EXPECT_EQ(verdict.label(), "Memory:WinPE/Unknown.75!ym");
  // No such process: nothing to match, which is no clean verdict.
  EXPECT_EQ(scanner.yara_mem_scan(0x7ffffff0).error_kind(), Verdict::ErrorKind::kUnreadable);
}
#endif

#ifdef _WIN32
TEST(RuleScannerTest, MatchesAProcessMemory) {
  REQUIRE_YARA();
  testing::TempDir dir;
  RuleScanner scanner;
  // The marker reaches the child's memory only through its command line,
  // which Windows keeps in UTF-16 and the C runtime copies narrow.
  std::string marker = std::string("zuvo-memory-") + "marker-5f2c";
  ASSERT_TRUE(scanner.compile_all_rules(
      {{"m", dir.WriteFile("m.yar", "rule Memory_Marker_75 { strings: $a = \"" + marker +
                                        "\" ascii wide condition: $a }\n")}}));
  auto child = testing::SpawnedProcess::Start(testing::TestChildProgram(), {"sleep", marker});
  ASSERT_TRUE(child);
  Verdict verdict;
  EXPECT_TRUE(testing::WaitUntil([&] {
    verdict = scanner.yara_mem_scan(child->pid());
    return verdict.detected();
  }));
  EXPECT_EQ(verdict.label(), "Memory:WinPE/Unknown.75!ym");
  EXPECT_EQ(scanner.yara_mem_scan(0x7ffffff0).error_kind(), Verdict::ErrorKind::kUnreadable);
}
#endif

// The rules and lists shipped with the program, installed beside the tests.
TEST(ShippedRulesTest, CompileAndFindTheEicarTestFile) {
  // Built from the executable's own path, so the working directory does not matter.
  std::string folder =
      JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "Engine"), "Heuristic");
  std::vector<std::string> reported;
  RuleScanner scanner;
  scanner.load_path(folder,
                    [&](const std::string& f, const std::string&) { reported.push_back(f); });
  // The callback ignores errors, so this counts the files handled, including those that failed to
  // load.
  EXPECT_GE(reported.size(), 6u);
  // Lists load without the YARA engine, so this is checked before the early return below.
  EXPECT_TRUE(scanner.in_network("203.0.113.66"));
  if (!YaraRules::Available()) return;
  ASSERT_TRUE(scanner.has_rules());
  testing::TempDir dir;
  EXPECT_EQ(scanner.yara_scan(dir.WriteFile("eicar.com", kEicar)),
            Verdict::Detected("Eicar:WinPE/Unknown.100!yr"));
  // The test string followed by a line break and spaces must still be detected.
  EXPECT_EQ(
      Label(scanner.yara_scan(dir.WriteFile("eicar-padded.com", std::string(kEicar) + "\r\n  "))),
      "Eicar:WinPE/Unknown.100!yr");
  // Not at the start, or inside a larger file: not the test file.
  EXPECT_EQ(scanner.yara_scan(dir.WriteFile("quoted.txt", std::string("see: ") + kEicar)),
            Verdict::Clean());
  EXPECT_EQ(scanner.yara_scan(dir.WriteFile("plain.txt", "hello")), Verdict::Clean());
  // The bytes in hand give the same answers as the file on disk.
  for (const char* name : {"eicar.com", "eicar-padded.com", "quoted.txt", "plain.txt"}) {
    auto contents = platform::FileContents::Open(dir.Child(name), 1 << 20);
    ASSERT_TRUE(contents);
    // The scanner only borrows the contents, which stay owned here during the call. Comparing
    // through Label covers the detected and the clean files alike.
    EXPECT_EQ(Label(scanner.yara_scan(dir.Child(name), contents.get())),
              Label(scanner.yara_scan(dir.Child(name))))
        << name;
  }
}

TEST(RuleScannerTest, WithoutYaraRulesNeverMatchButListsLoad) {
  if (YaraRules::Available()) GTEST_SKIP() << "this build has a YARA engine";
  testing::TempDir rules;
  rules.WriteFile("eicar.yar", Rule("Eicar_Test_70", "EICAR-STANDARD"));
  rules.WriteFile("bad.ip", "203.0.113.7\n");
  RuleScanner scanner;
  std::vector<std::pair<std::string, std::string>> failed;
  EngineStatus status =
      scanner.load_path(rules.path(), [&](const std::string& f, const std::string& error) {
        if (!error.empty()) failed.emplace_back(f, error);
      });
  EXPECT_FALSE(scanner.has_rules());
  EXPECT_THAT(scanner.network(), ElementsAre("203.0.113.7"));
  // The sources are named with the reason; the rules are unavailable, so a
  // file asked about is an error, not clean.
  EXPECT_THAT(failed,
              ElementsAre(std::pair(rules.Child("eicar.yar"), "this build has no YARA engine")));
  EXPECT_EQ(status.state, EngineStatus::State::kUnavailable);
  EXPECT_EQ(status.reason, "this build has no YARA engine");
  EXPECT_EQ(scanner.yara_scan(rules.WriteFile("eicar.com", kEicar)),
            Verdict::Error(Verdict::ErrorKind::kEngineUnavailable, status.reason));
}

}  // namespace
}  // namespace zuvo::engine

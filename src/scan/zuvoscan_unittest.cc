// zuvoscan as a script runs it: real processes, the shipped engine data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/json.h"
#include "core/paths.h"
#include "platform/environment.h"
#include "scan/file_enumerator.h"
#include "tests/support/child_process.h"
#include "tests/support/link_tree.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr char kEicar[] = R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";

struct ScanRun {
  std::vector<std::string> lines;
  std::optional<int> exit_code;
};

std::string Bin() {
  return JoinPath(ParentPath(platform::ExecutablePath()), "zuvoscan");
}

ScanRun Run(const std::vector<std::string>& args) {
  testing::ChildProcess child(args, {});
  ScanRun run;
  while (auto line = child.ReadLine(60s)) run.lines.push_back(*line);
  run.exit_code = child.Wait(60s);
  return run;
}

ScanRun Zuvoscan(std::vector<std::string> args) {
  args.insert(args.begin(), Bin());
  return Run(args);
}

// The same with standard error in the lines too.
ScanRun ZuvoscanWithErrors(const std::vector<std::string>& args) {
  std::string command = "exec \"$0\" \"$@\" 2>&1";
  std::vector<std::string> argv = {"/bin/sh", "-c", command, Bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

TEST(ZuvoscanTest, ReportsDetectionsAndFollowsScannerExitCodes) {
  testing::TempDir dir;
  std::string eicar = dir.WriteFile("sub/eicar.com", kEicar);
  dir.WriteFile("notes.txt", "nothing here");

  // The test file is found with the default settings, rules or not, and
  // under the label the rule would give it.
  ScanRun by_default = Zuvoscan({dir.path()});
  EXPECT_EQ(by_default.exit_code, 1);
  EXPECT_THAT(by_default.lines, ElementsAre(eicar + ": Eicar:WinPE/Unknown.100!yr",
                                            HasSubstr("zuvoscan: 2 files, 1 detected, 0 errors")));
  ScanRun explained = Zuvoscan({"--explain", "--json", eicar});
  EXPECT_EQ(Json::parse(explained.lines[0])["reasons"][0]["text"],
            "rule Eicar_TestFile_100 matched: $eicar");
  ScanRun clean = Zuvoscan({dir.Child("notes.txt")});  // the model alone judges the rest
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_THAT(clean.lines, ElementsAre(HasSubstr("zuvoscan: 1 file, 0 detected, 0 errors")));

  ScanRun found = Zuvoscan({"--rules", dir.path()});
  EXPECT_EQ(found.exit_code, 1);
  ASSERT_EQ(found.lines.size(), 2u);
  EXPECT_EQ(found.lines[0], eicar + ": Eicar:WinPE/Unknown.100!yr");
  EXPECT_THAT(found.lines[1], HasSubstr("2 files, 1 detected, 0 errors"));

  ScanRun json = Zuvoscan({"--rules", "--json", "-j", "1", eicar, dir.Child("missing.exe")});
  EXPECT_EQ(json.exit_code, 1);  // a detection outweighs the error
  ASSERT_EQ(json.lines.size(), 2u);
  EXPECT_EQ(Json::parse(json.lines[0]),
            Json({{"path", eicar}, {"verdict", "Eicar:WinPE/Unknown.100!yr"}}));
  EXPECT_EQ(Json::parse(json.lines[1])["error"], "no such file or folder");

  EXPECT_EQ(Zuvoscan({dir.Child("missing.exe")}).exit_code, 2);
  EXPECT_EQ(Zuvoscan({"--no-such-option", dir.path()}).exit_code, 2);
  EXPECT_EQ(Zuvoscan({"--engine", dir.path(), eicar}).exit_code, 2);  // no model there
}

// A file that exists but cannot be read (a FIFO: as root no permission bits
// stop a read) was reported clean. It is an error: exit 2 with the reason,
// unless something was detected, which a script must not miss.
TEST(ZuvoscanTest, AFileThatCannotBeReadIsAnErrorNotClean) {
  testing::TempDir dir;
  std::string fifo = dir.Child("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string notes = dir.WriteFile("notes.txt", "nothing here");
  std::string eicar = dir.WriteFile("eicar.com", kEicar);

  ScanRun json = Zuvoscan({"--json", "-j", "1", fifo, notes});
  EXPECT_EQ(json.exit_code, 2);
  ASSERT_EQ(json.lines.size(), 2u);
  Json first = Json::parse(json.lines[0]);
  EXPECT_EQ(first["path"], fifo);
  EXPECT_FALSE(first.contains("verdict"));
  EXPECT_THAT(first["error"].get<std::string>(), HasSubstr("not a regular file"));
  EXPECT_EQ(Json::parse(json.lines[1]), Json({{"path", notes}, {"verdict", nullptr}}));

  ScanRun text = ZuvoscanWithErrors({fifo, notes});
  EXPECT_EQ(text.exit_code, 2);
  EXPECT_THAT(text.lines,
              ElementsAre(AllOf(HasSubstr(fifo + ": error: "), HasSubstr("not a regular file")),
                          HasSubstr("zuvoscan: 2 files, 0 detected, 1 error,")));

  ScanRun both = Zuvoscan({"--rules", fifo, eicar});
  EXPECT_EQ(both.exit_code, 1);  // the detection is the news
  EXPECT_THAT(both.lines, ElementsAre(eicar + ": Eicar:WinPE/Unknown.100!yr",
                                      HasSubstr("2 files, 1 detected, 1 error,")));
}

// A model that does not load leaves nothing to judge with: zuvoscan says
// why and stops, rather than calling every file clean.
TEST(ZuvoscanTest, AnUnloadableModelStopsTheScanWithTheReason) {
  testing::TempDir engine;
  engine.WriteFile("Properties/model.onnx", "not a model");
  engine.WriteFile("Properties/features.json", R"(["a"])");
  testing::TempDir files;
  std::string notes = files.WriteFile("notes.txt", "nothing here");
  ScanRun run = ZuvoscanWithErrors({"--engine", engine.path(), notes});
  EXPECT_EQ(run.exit_code, 2);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_THAT(run.lines[0], HasSubstr("zuvoscan: no model could be loaded from "));
  EXPECT_THAT(run.lines[0], HasSubstr(JoinPath(engine.Child("Properties"), "model.onnx") + ": "));
}

// --explain: under each model detection, the capabilities and then the
// features that raised its score, most first; a clean file gets none.
TEST(ZuvoscanTest, ExplainSaysWhyTheModelDetected) {
  std::string fixtures = JoinPath(ParentPath(platform::ExecutablePath()), "model_testdata");
  std::string detected = JoinPath(fixtures, "malicious_like.exe");
  std::string clean = JoinPath(fixtures, "benign_console.exe");

  // With --sensitive the fixture is reported whether the shipped model
  // scores it as Suspicious or as Malware.
  ScanRun plain = Zuvoscan({"--sensitive", detected, clean});
  EXPECT_EQ(plain.exit_code, 1);
  ASSERT_EQ(plain.lines.size(), 2u);  // the detection and the summary, nothing more
  EXPECT_THAT(plain.lines[0], HasSubstr(detected + ": General:WinPE/"));

  // What the file can do comes first, in words, with the functions that
  // show it; then the five features that raised the score most, none of
  // them a feature the file lacks.
  ScanRun text = Zuvoscan({"--sensitive", "--explain", detected, clean});
  EXPECT_EQ(text.exit_code, 1);
  ASSERT_GE(text.lines.size(), 8u);
  EXPECT_EQ(text.lines[0], plain.lines[0]);
  // The capabilities that raised the score: the fixture injects through an
  // APC and hijacks a thread, both in words with their functions.
  const size_t features = text.lines.size() - 6;
  ASSERT_GE(features, 2u);
  for (size_t i = 1; i < features; ++i) {
    EXPECT_THAT(text.lines[i], ::testing::MatchesRegex("  [a-z][a-zA-Z ,]+: [A-Za-z0-9, ]+ "
                                                       "\\(\\+[0-9]+\\.[0-9][0-9]\\)"));
  }
  EXPECT_THAT(std::vector<std::string>(text.lines.begin() + 1, text.lines.begin() + features),
              ::testing::Contains(::testing::MatchesRegex(
                  "  hijacks a thread of another process: GetThreadContext, "
                  "SetThreadContext, VirtualAllocEx \\(\\+[0-9]+\\.[0-9][0-9]\\)")));
  for (size_t i = features; i < features + 5; ++i) {
    // "  Api_X = 1 (+0.77): whether it imports the function X"
    EXPECT_THAT(text.lines[i], ::testing::MatchesRegex("  [A-Za-z0-9_.]+ = [-0-9.e+]+ "
                                                       "\\(\\+[0-9]+\\.[0-9][0-9]\\): .+"));
    EXPECT_THAT(text.lines[i], ::testing::Not(HasSubstr(" = 0 ")));
  }
  EXPECT_THAT(text.lines.back(), HasSubstr("2 files, 1 detected, 0 errors"));

  // One worker: the lines come in the order of the paths.
  ScanRun json = Zuvoscan({"-j", "1", "--sensitive", "--json", "--explain", detected, clean});
  EXPECT_EQ(json.exit_code, 1);
  ASSERT_EQ(json.lines.size(), 2u);
  Json found = Json::parse(json.lines[0]);
  ASSERT_TRUE(found["reasons"].is_array());
  const size_t capabilities = features - 1;
  ASSERT_EQ(found["reasons"].size(), capabilities + 5);
  bool hijack = false;
  for (size_t i = 0; i < capabilities; ++i) {
    const Json& capability = found["reasons"][i];
    ASSERT_TRUE(capability.contains("capability"));
    if (capability["capability"] != "T1055.003") continue;
    hijack = true;
    EXPECT_EQ(capability["key"], "cap.thread_hijacking");
    EXPECT_EQ(capability["params"]["evidence"],
              "GetThreadContext, SetThreadContext, VirtualAllocEx");
  }
  EXPECT_TRUE(hijack);
  double previous = 1e9;
  for (size_t i = capabilities; i < capabilities + 5; ++i) {
    const Json& reason = found["reasons"][i];
    EXPECT_THAT(text.lines[i + 1], HasSubstr("  " + reason["feature"].get<std::string>() + " = "));
    EXPECT_TRUE(reason["value"].is_number());
    EXPECT_NE(reason["value"].get<double>(), 0.0);
    EXPECT_GT(reason["contribution"].get<double>(), 0.0);
    EXPECT_LE(reason["contribution"].get<double>(), previous);
    previous = reason["contribution"];
    EXPECT_FALSE(reason["meaning"].get<std::string>().empty());
  }
  EXPECT_EQ(Json::parse(json.lines[1]), Json({{"path", clean}, {"verdict", nullptr}}));
  // Without --explain the JSON is as it was.
  EXPECT_FALSE(
      Json::parse(Zuvoscan({"--sensitive", "--json", detected}).lines[0]).contains("reasons"));
}

TEST(ZuvoscanTest, LongCommandLinesDoNotUpsetTheModelRuntime) {
  // The runtime's telemetry parsed the whole command line recursively and
  // overflowed the stack on long ones (as xargs builds them).
  ScanRun run = Zuvoscan({"--json", std::string(40000, 'y')});
  EXPECT_EQ(run.exit_code, 2);
}

// zuvoscan and a scan from the page walk a folder by the same rule: both
// judge the same files, and none reached through a link or a mount.
TEST(ZuvoscanTest, JudgesTheFilesAPageScanJudges) {
  testing::TempDir dir;
  testing::LinkTree tree(dir);
  for (const std::string& what : tree.missing()) std::printf("not made here: %s\n", what.c_str());

  // One worker: lines in the order of the walk.
  ScanRun run = Zuvoscan({"-j", "1", "--json", tree.root()});
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> judged;
  for (const std::string& line : run.lines) judged.push_back(Json::parse(line)["path"]);

  FileEnumerator files(tree.root());
  std::vector<std::string> enumerated;
  for (FoundFile file; files.Next(&file);) enumerated.push_back(file.path);

  EXPECT_EQ(judged, tree.expected());
  EXPECT_EQ(enumerated, tree.expected());
}

// The command line as a script or a person meets it, one row per case.
TEST(ZuvoscanTest, OptionTable) {
  testing::TempDir dir;
  std::string eicar = dir.WriteFile("keep/eicar.com", kEicar);
  dir.WriteFile("keep/notes.txt", "nothing here");
  dir.WriteFile("skip/eicar.com", kEicar);
  dir.WriteFile("keep/other.exe", kEicar);
  using Lines = std::vector<std::string>;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    ::testing::Matcher<Lines> lines;  // standard output and error
  } cases[] = {
      {{"--help"},
       0,
       AllOf(Contains("usage: zuvoscan [OPTION]... PATH..."), Contains(HasSubstr("--exclude GLOB")),
             Contains(HasSubstr("-j N")))},
      {{"-h"}, 0, Contains("usage: zuvoscan [OPTION]... PATH...")},
      {{"--version"},
       0,
       ElementsAre("zuvoscan 3.6.1", AllOf(HasSubstr("ONNX Runtime 1."), HasSubstr("YARA ")),
                   AllOf(HasSubstr("model: sha256:"), HasSubstr(" features")))},
      {{"--frobnicate", dir.path()},
       2,
       ElementsAre("zuvoscan: unknown option --frobnicate", HasSubstr("--help"))},
      {{"-j", "0", dir.path()},
       2,
       ElementsAre(HasSubstr("-j takes a number of workers from 1"), _)},
      {{"-jx", dir.path()}, 2, ElementsAre(HasSubstr("not 'x'"), _)},
      {{"-j"}, 2, ElementsAre("zuvoscan: -j needs a value (N)", _)},
      {{"--rules"}, 2, ElementsAre("zuvoscan: no PATH to scan", _)},
      // One file, so the singular; --exclude by base name and by path.
      {{"--rules", "-j", "2", "--exclude", "*.txt", "--exclude", "*/skip/*", "--exclude",
        "other.exe", dir.path()},
       1,
       ElementsAre(eicar + ": Eicar:WinPE/Unknown.100!yr",
                   HasSubstr("zuvoscan: 1 file, 1 detected, 0 errors, "))},
      {{"--rules", "--no-summary", "-j3", eicar},
       1,
       ElementsAre(eicar + ": Eicar:WinPE/Unknown.100!yr")},
      {{"--no-summary", "--exclude=*", dir.path()}, 0, ::testing::IsEmpty()},
  };
  for (const Case& c : cases) {
    ScanRun run = ZuvoscanWithErrors(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run.exit_code, c.exit_code) << shown;
    EXPECT_THAT(run.lines, c.lines) << shown;
  }
}

// Several workers judge what one worker judges; every line stays whole.
TEST(ZuvoscanTest, WorkersJudgeTheSameFilesAsOneWorker) {
  testing::TempDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".com";
    expected.push_back(dir.WriteFile(name, i % 5 ? "nothing here " + name : std::string(kEicar)));
  }
  auto judged = [&](const std::string& jobs) {
    ScanRun run = Zuvoscan({"--rules", "--json", "-j", jobs, dir.path()});
    EXPECT_EQ(run.exit_code, 1);
    std::map<std::string, Json> verdicts;
    for (const std::string& line : run.lines) {
      Json j = Json::parse(line);  // throws on a line broken by another
      verdicts[j["path"]] = j["verdict"];
    }
    return verdicts;
  };
  std::map<std::string, Json> one = judged("1");
  EXPECT_EQ(one.size(), expected.size());
  EXPECT_EQ(judged("4"), one);
}

}  // namespace
}  // namespace zuvo

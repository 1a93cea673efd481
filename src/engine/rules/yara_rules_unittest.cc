/*
 * Runs YARA rule sets through their whole life on real files in a temporary folder: compile from
 * source, scan, save, load again and scan once more. The first test repeats that path for folder
 * names of growing difficulty, so a failure can be pinned to one kind of name. The other two cover
 * refusals: scanning something that is no readable file, and loading something that is no compiled
 * rule set. Each test skips itself when the build has no engine.
 */
#include "engine/rules/yara_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/native_path.h"
#include "tests/support/test_support.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zuvo::engine {
namespace {

constexpr char kEicar[] = R"(X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*)";
// Looks for a part of the text in kEicar, so eicar.com matches while a file holding "nothing" does
// not.
constexpr char kRule[] =
    "rule Eicar_Test_70 { strings: $a = \"EICAR-STANDARD-ANTIVIRUS\" condition: $a }\n";

// Folder names that libyara's own narrow file calls cannot open on Windows:
// letters outside the code page, and a whole path beyond MAX_PATH.
std::vector<std::string> AwkwardFolders() {
  // Each round adds 41 characters, so six rounds give 246 and the last name brings it to 251; the
  // temporary folder in front and the file name behind take the full path past the limit.
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += testing::Native("Папка_" + std::string(30, 'x') + "_文件夹/");
  return {"plain", "Проверка", "測試ファイル", deep + "конец"};
}

TEST(YaraRulesTest, CompilesSavesLoadsAndScansFilesWhateverTheirPath) {
  if (!YaraRules::Available()) GTEST_SKIP() << "this build has no YARA engine";
  testing::TempDir dir;
  for (const std::string& folder : AwkwardFolders()) {
    SCOPED_TRACE(folder);
    std::string base = folder + testing::Native("/");
    // The include is resolved beside the including file, in the same folder.
    dir.WriteFile(base + testing::Native("parts/eicar.yar"), kRule);
    std::string source = dir.WriteFile(base + "main.yar", "include \"parts/eicar.yar\"\n");
    std::string eicar = dir.WriteFile(base + "eicar.com", kEicar);
    std::string clean = dir.WriteFile(base + "clean.txt", "nothing");
    ASSERT_GT(eicar.size(), folder.size());

    std::string error;
    // "t" is the namespace, which is why AllMatchesInFile reports "t:Eicar_Test_70" while ScanFile
    // gives the bare rule name.
    auto rules = YaraRules::Compile({{"t", source}}, &error);
    ASSERT_TRUE(rules) << error;
    YaraRules::Match match = rules->ScanFile(eicar);
    EXPECT_TRUE(match.ok);
    EXPECT_EQ(match.rule, "Eicar_Test_70");
    EXPECT_EQ(rules->AllMatchesInFile(eicar), std::vector<std::string>{"t:Eicar_Test_70"});
    match = rules->ScanFile(clean);
    // A scan without a match is still ok; the missing rule name is what tells it from a hit.
    EXPECT_TRUE(match.ok);
    EXPECT_EQ(match.rule, std::nullopt);

    std::string saved = dir.Child(base + "saved.yarc");
    ASSERT_TRUE(rules->Save(saved));
    auto loaded = YaraRules::Load(saved, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(loaded->ScanFile(eicar).rule, "Eicar_Test_70");
  }
  if (AwkwardFolders().back().size() + dir.path().size() <= 260) FAIL() << "the deep path is short";
}

// What cannot be read is an error, never "no match".
TEST(YaraRulesTest, ScanFileFailsOnWhatIsNoReadableRegularFile) {
  if (!YaraRules::Available()) GTEST_SKIP() << "this build has no YARA engine";
  testing::TempDir dir;
  auto rules = YaraRules::Compile({{"t", dir.WriteFile("eicar.yar", kRule)}});
  ASSERT_TRUE(rules);
  std::vector<std::string> unreadable = {dir.Child("missing.com"), dir.path()};
#ifndef _WIN32
  // A FIFO with no writer: opening it must neither block nor pass.
  std::string fifo = dir.Child("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  unreadable.push_back(fifo);
#endif
  for (const std::string& path : unreadable) EXPECT_FALSE(rules->ScanFile(path).ok) << path;
}

TEST(YaraRulesTest, LoadRefusesWhatIsNoSavedRuleSet) {
  if (!YaraRules::Available()) GTEST_SKIP() << "this build has no YARA engine";
  testing::TempDir dir;
  std::string error;
  // This file exists and opens, but holds rule source instead of a saved set, so the error differs
  // from that of the missing file below.
  EXPECT_FALSE(YaraRules::Load(dir.WriteFile("Проверка.yarc", kRule), &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  EXPECT_FALSE(YaraRules::Load(dir.Child("missing.yarc"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace zuvo::engine

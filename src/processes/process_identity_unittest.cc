/*
 * Checks the process identity functions in two ways. Table cases feed fixed text to the command
 * line, argument and device name functions and compare the results, while the tests of paths from
 * the root are skipped where the separator is not a slash. The other tests ask the live system:
 * they look up a drive's device, or start a child program and read its image and command line
 * while it runs, after it ends, and after its file is deleted.
 */
#include "processes/process_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using ::testing::ElementsAreArray;
using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;

TEST(ExtractPathsFromCmdlineTest, Cases) {
  struct Case {
    const char* line;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      // Two quoted absolute paths: both from the quoted runs, nothing more.
      {R"("C:\Program Files\App\app.exe" --log "D:\logs\out.txt")",
       {R"(C:\Program Files\App\app.exe)", R"(D:\logs\out.txt)"}},
      {R"(powershell -File 'C:\Users\u\s.ps1')", {R"(C:\Users\u\s.ps1)"}},
      {R"("C:\a b\x.exe" '\\srv\share\y z.txt' "rel\p.txt")",
       {R"(C:\a b\x.exe)", R"(\\srv\share\y z.txt)"}},
      // No quotes: the first path of an executable type.
      {R"(rundll32 c:\users\u\x.dll,Entry)", {R"(c:\users\u\x.dll)"}},
      {R"(C:\a.exe.bak)", {R"(C:\a.exe)"}},
      {R"(run C:\Tools\PROG.EXE)", {R"(C:\Tools\PROG.EXE)"}},
      // Leftmost, then longest: the match runs on through spaces.
      {R"(C:\x\tool.exe -o C:\out\r.exe)", {R"(C:\x\tool.exe -o C:\out\r.exe)"}},
      // Argument patterns.
      {R"(notepad .\readme.txt)", {R"(.\readme.txt)"}},
      {R"(cmd /c start C:/tools/a.bat)", {R"(C:/tools/a.bat)"}},
      {R"(sh ./run.sh)", {"./run.sh"}},
      {R"(\\server\share\x.txt)", {R"(\\server\share\x.txt)"}},
      {R"(copy C:\a\b.txt)", {R"(C:\a\b.txt)"}},
      {R"(prog "dir\a b\c" end\)", {R"(dir\a)", R"(b\c)"}},
      {R"(prog --out=C:\x\y.txt)", {R"(C:\x\y.txt)", R"(--out=C:\x\y.txt)"}},
      // Nothing that looks like a path.
      {R"("app.exe")", {}},
      {"", {}},
      {"notepad readme.txt", {}},
  };
  for (const Case& c : cases) {
    // The matcher compares order as well as content, so a change in the order of the patterns
    // fails here too.
    EXPECT_THAT(extract_paths_from_cmdline(c.line), ElementsAreArray(c.paths)) << c.line;
  }
}

TEST(ExtractPathsFromCmdlineTest, NativeRootedPathsOnPosix) {
  if (platform::NativePathRules::kSeparator != '/') GTEST_SKIP() << "Windows names drives";
  // The quoted path ends the search, so the unquoted program before it is not in the result.
  EXPECT_THAT(extract_paths_from_cmdline(R"(/usr/bin/python3 "/tmp/a b.py")"),
              ElementsAreArray({"/tmp/a b.py"}));
  // With no quotes and no drive, the argument stage answers. /var/l is found because it follows an
  // equals sign, and the switch in front of it is left out.
  EXPECT_THAT(extract_paths_from_cmdline("/usr/bin/python3 /tmp/x.py --log=/var/l"),
              ElementsAreArray({"/usr/bin/python3", "/tmp/x.py", "/var/l"}));
}

// The expected lists hold the whole argument before the value glued to it, which is the order in
// which the function adds them.
TEST(PathsNamedByArgumentsTest, EveryArgumentAndGluedValueFromTheProcessFolder) {
  if (platform::NativePathRules::kSeparator != '/') GTEST_SKIP() << "POSIX folders";
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      // The program itself is not one; every later argument is, quoted or not.
      {{"/bin/cat", "a b.com", "/x/y.com"}, "/home/u", {"/home/u/a b.com", "/x/y.com"}},
      {{"tar", "-f/tmp/t.tar", "--file=x.tar", "-v"},
       "/w",
       {"/w/-f/tmp/t.tar", "/tmp/t.tar", "/w/--file=x.tar", "/w/x.tar", "/w/-v"}},
      {{"sh", "./run.sh", "../up.sh"}, "/a/b", {"/a/b/run.sh", "/a/up.sh"}},
      // Without a folder, relative names lead nowhere.
      {{"cat", "rel.com", "/abs.com"}, "", {"/abs.com"}},
      {{"cat", "/same", "/same"}, "/", {"/same"}},
  };
  for (const Case& c : cases) {
    // The failure text prints the second argument, so every case needs at least two.
    EXPECT_THAT(paths_named_by_arguments(c.args, c.folder), ElementsAreArray(c.paths)) << c.args[1];
  }
}

// The pairs of rows for one image show that the arguments decide for bash and java, while python,
// wine and the Windows hosts count by name alone. The rows for tail and rm hold options that would
// look like a shell's but belong to programs that only name the file.
TEST(RunsWhatItIsGivenTest, Cases) {
  struct Case {
    std::string image;
    std::vector<std::string> args;
    bool runs;
  };
  const Case cases[] = {
      {"/usr/bin/bash", {"bash", "evil.sh"}, true},
      {"/usr/bin/bash", {"bash", "-c", "./evil"}, true},
      {"/usr/bin/bash", {"bash", "-lc", "./evil"}, true},
      {"/usr/bin/bash", {"-bash"}, false},  // an interactive login shell
      {"/usr/bin/bash", {"bash", "-i"}, false},
      {"/usr/bin/python3.11", {"python3", "x.py"}, true},
      {"/usr/bin/wine64", {"wine", "x.exe"}, true},
      {"/usr/bin/java", {"java", "-jar", "x.jar"}, true},
      {"/usr/bin/java", {"java", "-version"}, false},
      {"/usr/bin/cat", {"cat", "evil.com"}, false},
      {"/usr/bin/tail", {"tail", "-f", "evil.com"}, false},
      {"/usr/bin/rm", {"rm", "-f", "evil.com"}, false},
      {R"(C:\Windows\System32\RUNDLL32.EXE)", {"rundll32", "x.dll,Entry"}, true},
      {R"(C:\Windows\System32\cmd.exe)", {"cmd", "/c", "x.bat"}, true},
      {R"(C:\Windows
otepad.exe)",
       {"notepad", "x.txt"},
       false},
  };
  for (const Case& c : cases) {
    // The failure text prints the last argument, so a case must not have an empty list.
    EXPECT_EQ(runs_what_it_is_given(c.image, c.args), c.runs) << c.image << " " << c.args.back();
  }
}

TEST(DevicePathToDriveTest, Cases) {
  // The first device name is a prefix of the second, and C is tried before D. Without the boundary
  // check, \Device\HarddiskVolume10\a.exe would come out as C:0\a.exe.
  const std::map<char, std::string> devices = {
      {'C', R"(\Device\HarddiskVolume1)"},
      {'D', R"(\Device\HarddiskVolume10)"},
  };
  // Letters missing from the map answer with nothing, so the lookup has to pass over them and go
  // on to the next.
  DosDeviceQuery query = [&](char letter) -> std::optional<std::string> {
    auto it = devices.find(letter);
    return it == devices.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const std::pair<std::string, std::string> cases[] = {
      {R"(\Device\HarddiskVolume1\Windows\x.dll)", R"(C:\Windows\x.dll)"},
      {R"(\Device\HarddiskVolume10\a.exe)", R"(D:\a.exe)"},
      {R"(\Device\HarddiskVolume2\a.exe)", R"(\Device\HarddiskVolume2\a.exe)"},
      {R"(\Device\Mup\server\share\a.exe)", R"(\Device\Mup\server\share\a.exe)"},
      {R"(\??\C:\windows\system32\kernel32.dll)", R"(C:\windows\system32\kernel32.dll)"},
      {R"(C:\already\a.exe)", R"(C:\already\a.exe)"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(device_path_to_drive(in, query), out) << in;
}

// Uses the real device names, so it covers the overload that asks the platform. The first drive
// with a device settles the test; a system with none skips it.
TEST(DevicePathToDriveTest, SystemDevicesMapBack) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto device = platform::DriveDeviceName(letter);
    if (!device || device->empty()) continue;
    std::string expected = std::string(1, letter) + ":\\x\\y.exe";
    std::string got = device_path_to_drive(*device + "\\x\\y.exe");
    // An earlier letter may share the device (a substituted drive).
    EXPECT_EQ(got.substr(1), expected.substr(1)) << *device;
    return;
  }
  GTEST_SKIP() << "no drive letters on this system";
}

TEST(ProcessIdentityTest, ResolvesASpawnedProcess) {
  zuvo::testing::TempDir dir;
  // The blank in the file name is there to make the argument need quotes in the command line read
  // back later.
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep", dir.Child("a b.txt")});
  ASSERT_TRUE(child);
  ExeInfo info = get_exe_info(child->pid());
  ASSERT_TRUE(info.path.has_value());
  EXPECT_TRUE(PathEqual(*info.path, TestChildProgram())) << *info.path;
  EXPECT_EQ(info.name, BaseName(TestChildProgram()));

  // This handle is kept beyond the child's end, so the later checks can ask about a process that
  // is gone.
  auto handle = platform::ProcessHandle::Open(child->pid(), platform::ProcessHandle::Access::kAll);
  ASSERT_TRUE(handle);
  EXPECT_TRUE(PathEqual(get_process_file(*handle), TestChildProgram()));
  std::string cmdline;
  // The command line may not be readable straight after the start, so it is polled; the lambda
  // leaves the text it last read in cmdline.
  ASSERT_TRUE(
      zuvo::testing::WaitUntil([&] { return !(cmdline = get_process_cmdline(*handle)).empty(); }));
  // The quoted argument is the one absolute path that stage finds.
  EXPECT_THAT(extract_paths_from_cmdline(cmdline), ::testing::Contains(dir.Child("a b.txt")))
      << cmdline;

  handle->Terminate(0);
  // The exit is awaited before the child object is released, so the checks below do not race with
  // a process still ending.
  ASSERT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  child.reset();
  // The address space is gone with the process.
  EXPECT_EQ(get_process_cmdline(*handle), "");
#if !defined(_WIN32)
  // Windows still names the image of an ended process while handles to it
  // remain open.
  EXPECT_EQ(get_process_file(*handle), "");
  // A new lookup by id must come back empty as well, not only the handle opened earlier.
  ExeInfo gone = get_exe_info(handle->pid());
  EXPECT_FALSE(gone.name.has_value());
  EXPECT_FALSE(gone.path.has_value());
#endif
}

TEST(ProcessIdentityTest, ADeletedImageDoesNotResolve) {
  zuvo::testing::TempDir dir;
  // Works on a copy, so deleting the image leaves the test program in place for other tests.
  std::string copy = dir.Child(BaseName(TestChildProgram()));
  std::filesystem::copy_file(platform::ToFsPath(TestChildProgram()), platform::ToFsPath(copy));
  auto child = SpawnedProcess::Start(copy, {"sleep"});
  ASSERT_TRUE(child);
  // Waits until the path resolves once, so its absence later is due to the deletion and not to a
  // slow start.
  ASSERT_TRUE(
      zuvo::testing::WaitUntil([&] { return get_exe_info(child->pid()).path.has_value(); }));
  if (!platform::RemoveFile(copy)) GTEST_SKIP() << "a running image cannot be deleted here";
  // The child still runs here; only its file is gone, and that alone must leave both fields empty.
  ExeInfo info = get_exe_info(child->pid());
  EXPECT_FALSE(info.path.has_value());
  EXPECT_FALSE(info.name.has_value());
}

}  // namespace
}  // namespace zuvo

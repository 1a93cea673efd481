#include "platform/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/command.h"
#include "platform/filesystem.h"
#include "platform/path_rules.h"
#include "platform/tcp_table.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/test_users.h"
#endif

namespace zuvo::platform {
namespace {

using ::testing::ElementsAreArray;
using zuvo::testing::SpawnedProcess;
using zuvo::testing::TestChildProgram;
using zuvo::testing::WaitUntil;

// The size check must come first: for a shorter text the unsigned subtraction would wrap and
// substr would throw. An empty tail matches any text.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         AsciiLower(text.substr(text.size() - tail.size())) == AsciiLower(tail);
}

// Only the last path component is compared, because the image path, the kernel's name and argument
// 0 can put different folders in front of it.
std::string ChildFileName() {
  return NativePathRules::FileName(TestChildProgram());
}

TEST(SplitCommandLineTest, FollowsTheWindowsRules) {
  struct Case {
    std::string line;
    std::vector<std::string> args;
  };
  // Backslashes count as escapes only before a double quote. In the fourth line two backslashes
  // and a quote give one backslash and open a quoted part, so the argument is a\b c; in the fifth
  // a single backslash makes the quote literal. Single quotes are plain characters, so 'x y'
  // splits in two.
  const Case cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\p.exe\" -x", {"C:\\Program Files\\p.exe", "-x"}},
      {"p \"a b\" c\\d", {"p", "a b", "c\\d"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p \"\"", {"p", ""}},
      {"p   a\t b", {"p", "a", "b"}},
      {"C:\\dir\\p.exe 'x y'", {"C:\\dir\\p.exe", "'x", "y'"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(SplitCommandLineByWindowsRules(c.line), ElementsAreArray(c.args)) << c.line;
    // SplitCommandLine has to agree with the Windows rules on these lines on every platform the
    // test runs on.
    auto split = SplitCommandLine(c.line);
    ASSERT_TRUE(split.has_value()) << c.line;
    EXPECT_THAT(*split, ElementsAreArray(c.args)) << c.line;
  }
}

TEST(SplitCommandLineTest, ReadsBackQuotedArguments) {
  // Each argument is a trap for quoting: a space, a final backslash that could swallow a closing
  // quote, inner quotes, and an empty argument that would vanish if written without quotes.
  const std::vector<std::string> args = {"prog", "two words", "tail\\", "say \"hi\"", ""};
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    line += QuoteWindowsArgument(a);
  }
  EXPECT_THAT(SplitCommandLineByWindowsRules(line), ElementsAreArray(args));
}

TEST(ProcessTest, SeesASpawnedProcessAndEndsIt) {
  zuvo::testing::TempDir dir;
  auto child = SpawnedProcess::Start(TestChildProgram(), {"sleep", "a b", dir.path()});
  ASSERT_TRUE(child);

  auto entries = ListProcesses();
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const ProcessEntry& e) { return e.pid == child->pid(); });
  // Stops the test here, since the iterator is dereferenced next.
  ASSERT_NE(it, entries.end());
  // The Linux name is cut to 15 bytes.
  EXPECT_EQ(AsciiLower(ChildFileName()).rfind(AsciiLower(it->exe_name), 0), 0u) << it->exe_name;

  auto handle = ProcessHandle::Open(child->pid(), ProcessHandle::Access::kAll);
  ASSERT_TRUE(handle);
  auto image = handle->ImagePath();
  ASSERT_TRUE(image.has_value());
  EXPECT_TRUE(EndsWithNoCase(*image, ChildFileName())) << *image;
  // On Windows this is a device path, not a drive-letter path like the one above, so only the
  // ending can be compared.
  auto kernel_name = handle->ImageFileName();
  ASSERT_TRUE(kernel_name.has_value());
  EXPECT_TRUE(EndsWithNoCase(*kernel_name, ChildFileName())) << *kernel_name;

  // The command line splits back into the arguments the child was given.
  std::string line;
  // The assignment inside the lambda leaves the last text read in `line` for the checks below. An
  // empty result means it could not be read yet, so it is tried again.
  ASSERT_TRUE(WaitUntil([&] { return !(line = handle->CommandLine()).empty(); }));
  auto args = SplitCommandLine(line);
  ASSERT_TRUE(args.has_value());
  // The program itself plus the three arguments given to Start. Indexing below relies on this
  // count.
  ASSERT_EQ(args->size(), 4u) << line;
  EXPECT_TRUE(EndsWithNoCase((*args)[0], ChildFileName()));
  EXPECT_EQ((*args)[1], "sleep");
  EXPECT_EQ((*args)[2], "a b");
  EXPECT_EQ((*args)[3], dir.path());

  auto mapped = handle->ImageMappings();
  EXPECT_TRUE(
      std::any_of(mapped.begin(), mapped.end(),
                  [](const std::string& name) { return EndsWithNoCase(name, ChildFileName()); }))
      << "mapped images: " << mapped.size();
  EXPECT_TRUE(handle->Io().has_value());

  // Termination may finish after the call returns, so the exit is awaited separately.
  EXPECT_TRUE(handle->Terminate(0));
  EXPECT_TRUE(child->WaitExit(std::chrono::seconds(10)));
}

// Windows freezes a process while it is judged; Linux never does.
TEST(ProcessTest, SuspendHoldsAChildUntilResumedOnWindowsOnly) {
  zuvo::testing::TempDir dir;
  std::string file = dir.path() + "/io.bin";
  auto child = SpawnedProcess::Start(TestChildProgram(), {"io", file});
  ASSERT_TRUE(child);
  EXPECT_EQ(ParentProcessId(child->pid()), CurrentProcessId());
  auto stamp = [&] {
    std::error_code ec;
    return std::filesystem::last_write_time(ToFsPath(file), ec);
  };
  ASSERT_TRUE(WaitUntil([&] { return PathExists(file); }));
  auto handle = ProcessHandle::Open(child->pid(), ProcessHandle::Access::kAll);
  ASSERT_TRUE(handle);

#if defined(_WIN32)
  ASSERT_TRUE(handle->Suspend());
  // A write already under way may still land; after that, nothing moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto frozen = stamp();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stamp(), frozen);

  ASSERT_TRUE(handle->Resume());
  EXPECT_TRUE(WaitUntil([&] { return stamp() != frozen; }));
#else
  // Linux holds no process: the call says so and the child goes on.
  EXPECT_FALSE(handle->Suspend());
  auto before = stamp();
  EXPECT_TRUE(WaitUntil([&] { return stamp() != before; }));
  EXPECT_FALSE(handle->Resume());
#endif
  EXPECT_FALSE(ParentProcessId(0xFFFFFFF0u).has_value());
}

TEST(ProcessTest, AProcessThatIsGoneCannotBeOpened) {
  auto child = SpawnedProcess::Start(TestChildProgram(), {"exit-now"});
  ASSERT_TRUE(child);
  uint32_t pid = child->pid();
  {
    auto handle = ProcessHandle::Open(pid, ProcessHandle::Access::kAll);
    if (handle) handle->Terminate(0);
  }
  ASSERT_TRUE(child->WaitExit(std::chrono::seconds(10)));
  child.reset();
#if !defined(_WIN32)
  // Windows keeps an ended process's object (and id) while any handle to it
  // remains, so only Linux can promise this at once.
  EXPECT_EQ(ProcessHandle::Open(pid, ProcessHandle::Access::kQueryLimited), nullptr);
#endif
  EXPECT_EQ(ProcessHandle::Open(0xFFFFFFF0u, ProcessHandle::Access::kAll), nullptr);
}

#if !defined(_WIN32)
// Files named on another user's command line are judged only when that user
// could read them: the file's mode and every folder above it count.
TEST(ProcessTest, AnotherUsersProcessMayReadOnlyWhatItsUserCan) {
  std::unique_ptr<testing::TestUser> user = testing::TestUser::Create("read");
  if (!user) GTEST_SKIP() << "needs root to make a user";
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  struct Case {
    const char* name;
    const char* file;
    mode_t folder_mode;
    mode_t file_mode;
    bool readable;
  };
  const Case cases[] = {
      {"open to all", "open/a.txt", 0755, 0644, true},
      {"root's alone", "private/a.txt", 0755, 0600, false},
      {"in a folder closed to others", "closed/a.txt", 0700, 0644, false},
  };
  for (const Case& c : cases) {
    std::string file = dir.WriteFile(c.file, "x");
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(PosixPathRules::Parent(file).c_str(), c.folder_mode), 0);
  }
  std::unique_ptr<testing::TestUser::Loop> process = user->RunLoop([] { ::pause(); });
  ASSERT_TRUE(process);
  // Its ids are its user's once it has dropped them.
  for (int i = 0; i < 500; ++i) {
    std::ifstream status("/proc/" + std::to_string(process->pid()) + "/status");
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    if (text.find("Uid:\t" + std::to_string(user->uid())) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const Case& c : cases) {
    std::string file = dir.Child(c.file);
    EXPECT_EQ(ProcessMayRead(process->pid(), file), c.readable) << c.name;
    EXPECT_TRUE(ProcessMayRead(CurrentProcessId(), file)) << c.name;
  }
  process.reset();
  EXPECT_FALSE(ProcessMayRead(0xFFFFFFF0u, dir.Child("open/a.txt")));  // no such process
}
#endif

TEST(ProcessTest, OwnProcessIsListed) {
  auto entries = ListProcesses();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const ProcessEntry& e) { return e.pid == CurrentProcessId(); }));
}

TEST(TcpTableTest, AddressTextTakesTheLowestByteFirst) {
  // For 0x0A00A8C0 the bytes from the lowest up are C0, A8, 00 and 0A, which read as 192.168.0.10.
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {
      {0x0100007F, "127.0.0.1"},  // bytes 127, 0, 0, 1 from the lowest up
      {0, "0.0.0.0"},             // a listening socket
      {0xFFFFFFFF, "255.255.255.255"},
      {0x4D00007F, "127.0.0.77"},
      {0x0A00A8C0, "192.168.0.10"},
  };
  for (const auto& c : cases) EXPECT_EQ(TcpAddressText(c.value), c.text) << c.value;
}

TEST(TcpTableTest, ListsALoopbackConnectionOfAChild) {
  zuvo::testing::TempDir dir;
  std::string port_file = dir.Child("ports");
  auto listener = SpawnedProcess::Start(TestChildProgram(), {"listen", "1", port_file});
  ASSERT_TRUE(listener);
  std::optional<std::string> ports;
  // The port is known once the child has written the file.
  ASSERT_TRUE(WaitUntil([&] { return (ports = ReadFileText(port_file)).has_value(); }));
  uint16_t port = static_cast<uint16_t>(std::stoi(*ports));

  auto client = SpawnedProcess::Start(TestChildProgram(), {"connect", std::to_string(port)});
  ASSERT_TRUE(client);
  const uint32_t loopback = 0x0100007F;  // 127.0.0.1 with its first octet lowest
  auto owned_by = [](const TcpRow& r, uint32_t pid) {
#if defined(_WIN32)
    if (r.owning_pid == 0) return true;  // Wine does not name owners
#endif
    return r.owning_pid == pid;
  };
  // The client's row is recognised by its remote end, the listener's port on loopback. It is
  // polled because connecting takes time.
  EXPECT_TRUE(WaitUntil([&] {
    auto rows = ReadTcpTable();
    return rows && std::any_of(rows->begin(), rows->end(), [&](const TcpRow& r) {
             return owned_by(r, client->pid()) && r.remote_addr == loopback &&
                    r.remote_port == TcpPortToRow(port);
           });
  }));
  auto rows = ReadTcpTable();
  ASSERT_TRUE(rows.has_value());
  // An accepted connection has the same local port, but its remote address is loopback; a remote
  // address of 0 picks out the listening socket.
  EXPECT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const TcpRow& r) {
    return owned_by(r, listener->pid()) && r.local_port == TcpPortToRow(port) && r.remote_addr == 0;
  }));
}

}  // namespace
}  // namespace zuvo::platform

// The capability analyser over real programs built here by mingw-w64 and
// Mono's C# compiler: the same capability however the program reaches its
// functions.
#include "engine/capabilities/capabilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "engine/pe/testing/pe_builder.h"
#include "platform/command.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::engine {
namespace {

std::shared_ptr<const CapabilityRules> ShippedRules() {
  std::string error;
  auto rules = CapabilityRules::Load(
      JoinPath(ParentPath(platform::ExecutablePath()), "Engine/Properties/capabilities.json"),
      &error);
  EXPECT_TRUE(rules) << error;
  return rules;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CapabilityReport AnalyzeFile(const CapabilityRules& rules, const std::string& path) {
  std::string bytes = ReadAll(path);
  return rules.Analyze({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// The compilers run on the Linux side; under Wine the fixtures' capabilities
// are compared over the PE corpus instead (tests/wine/feature_parity.sh).
bool HaveTool(const std::string& tool) {
#if defined(_WIN32)
  (void)tool;
  return false;
#endif
  platform::CommandResult run = platform::RunCommand({"/bin/sh", "-c", "command -v " + tool});
  return run.started && run.exit_code == 0;
}

// A raw-socket client (socket, connect, send, recv) whose socket function
// is reached in one way or another; the rest is imported as usual.
constexpr char kPrologue[] = R"(
#include <winsock2.h>
#include <windows.h>
typedef SOCKET (WINAPI *SocketFn)(int, int, int, LPWSAPROTOCOL_INFOA, GROUP, DWORD);
static SOCKET Run(SOCKET s) {
  struct sockaddr_in a = {0};
  char buffer[16];
  connect(s, (struct sockaddr*)&a, sizeof a);
  send(s, "x", 1, 0);
  return recv(s, buffer, sizeof buffer, 0);
}
static SocketFn Resolve(const char* name) {
  return (SocketFn)GetProcAddress(LoadLibraryA("ws2_32.dll"), name);
}
)";

struct Fixture {
  const char* name;
  std::string body;  // main()
  bool by_ordinal = false;
  int runtime = 0;  // Cap_RuntimeResolvedCount at least
  int encoded = 0;  // Cap_EncodedNameCount at least
};

TEST(CapabilitiesTest, SameCapabilityHoweverTheFunctionIsReached) {
  if (!HaveTool("x86_64-w64-mingw32-gcc")) GTEST_SKIP() << "no mingw-w64 compiler here";
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  testing::TempDir dir;
  const Fixture fixtures[] = {
      {"import", "int main(void) { return (int)Run(WSASocketA(2, 1, 6, 0, 0, 0)); }"},
      {"ordinal", "int main(void) { return (int)Run(socket(2, 1, 6)); }", true},
      {"runtime name",
       "int main(int c, char** v) { return (int)Run(Resolve(\"WSASocketA\")(2, 1, 6, 0, 0, 0)); }",
       false, 1},
      {"utf-16 name",
       "int main(void) { static const wchar_t w[] = L\"WSASocketA\"; char n[32]; int i = 0;\n"
       "  for (; w[i]; ++i) n[i] = (char)w[i]; n[i] = 0;\n"
       "  return (int)Run(Resolve(n)(2, 1, 6, 0, 0, 0)); }",
       false, 1},
      {"xor-encoded name",
       // "WSASocketA" ^ 0x5A, ended by the key (an encoded NUL).
       "static unsigned char e[] = {0x0d,0x09,0x1b,0x09,0x35,0x39,0x31,0x3f,0x2e,0x1b,0x5a};\n"
       "int main(void) { char n[16]; for (int i = 0; i < 11; ++i) n[i] = e[i] ^ 0x5A;\n"
       "  return (int)Run(Resolve(n)(2, 1, 6, 0, 0, 0)); }",
       false, 1, 1},
      {"stack string",
       "int main(void) { volatile char n[11];\n"
       "  n[0]='W'; n[1]='S'; n[2]='A'; n[3]='S'; n[4]='o'; n[5]='c'; n[6]='k'; n[7]='e';\n"
       "  n[8]='t'; n[9]='A'; n[10]=0;\n"
       "  return (int)Run(Resolve((const char*)n)(2, 1, 6, 0, 0, 0)); }",
       false, 1, 1},
  };
  // socket by ordinal 23 only: an import library without its name.
  std::string def = dir.WriteFile("ws2ord.def", "LIBRARY ws2_32.dll\nEXPORTS\nsocket @23 NONAME\n");
  platform::CommandResult lib = platform::RunCommand(
      {"x86_64-w64-mingw32-dlltool", "-d", def, "-l", dir.Child("libws2ord.a")});
  ASSERT_EQ(lib.exit_code, 0) << lib.output;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    std::string source = dir.WriteFile(std::string(f.name) + ".c", kPrologue + f.body + "\n");
    std::string exe = dir.Child(std::string(f.name) + ".exe");
    std::vector<std::string> argv = {"x86_64-w64-mingw32-gcc", "-O2", "-o", exe, source};
    if (f.by_ordinal) argv.push_back(dir.Child("libws2ord.a"));
    argv.push_back("-lws2_32");
    platform::CommandResult build = platform::RunCommand(argv);
    ASSERT_EQ(build.exit_code, 0) << build.output;
    CapabilityReport report = AnalyzeFile(*rules, exe);
    const CapabilityHit* hit = report.Find("T1095");
    ASSERT_NE(hit, nullptr);
    EXPECT_THAT(hit->evidence, ::testing::IsSupersetOf({"connect", "send", "recv"}));
    EXPECT_THAT(hit->evidence, ::testing::Contains(::testing::AnyOf("WSASocketA", "socket")));
    EXPECT_GE(report.runtime_resolved, f.runtime);
    EXPECT_GE(report.encoded_names, f.encoded);
    if (f.runtime == 0) {
      EXPECT_EQ(hit->strength, 2) << "every function is called from the code";
    }
  }

  // The same compiler and run-time library without any of it: nothing.
  std::string hello = dir.WriteFile(
      "hello.c", "#include <stdio.h>\nint main(void) { puts(\"hello\"); return 0; }\n");
  std::string exe = dir.Child("hello.exe");
  ASSERT_EQ(platform::RunCommand({"x86_64-w64-mingw32-gcc", "-O2", "-o", exe, hello}).exit_code, 0);
  CapabilityReport report = AnalyzeFile(*rules, exe);
  EXPECT_TRUE(report.hits.empty()) << report.hits[0].id;
  EXPECT_EQ(report.runtime_resolved, 0);
}

// Injection is confirmed by code only when its calls come together (one
// routine): the same three functions called far apart are named, no more.
TEST(CapabilitiesTest, InjectionIsConfirmedWhenItsCallsComeTogether) {
  if (!HaveTool("x86_64-w64-mingw32-gcc")) GTEST_SKIP() << "no mingw-w64 compiler here";
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  testing::TempDir dir;
  const std::string common = R"(#include <windows.h>
__attribute__((noinline)) static void* Put(HANDLE p, const void* code, SIZE_T n) {
  void* at = VirtualAllocEx(p, 0, n, MEM_COMMIT, PAGE_EXECUTE_READWRITE);
  WriteProcessMemory(p, at, code, n, 0);
  return at;
}
)";
  const struct {
    const char* name;
    std::string body;
    int strength;
  } cases[] = {
      {"together",
       "int main(int c, char** v) { HANDLE p = OpenProcess(PROCESS_ALL_ACCESS, 0, c);\n"
       "  void* at = VirtualAllocEx(p, 0, 16, MEM_COMMIT, PAGE_EXECUTE_READWRITE);\n"
       "  WriteProcessMemory(p, at, v, 16, 0);\n"
       "  return CreateRemoteThread(p, 0, 0, (LPTHREAD_START_ROUTINE)at, 0, 0, 0) != 0; }\n",
       2},
      {"apart",
       "__attribute__((noinline)) static void Filler(void) { __asm__ volatile(\".fill 16384, 1, "
       "0x90\"); }\n"
       "__attribute__((noinline)) static HANDLE Start(HANDLE p, void* at) {\n"
       "  return CreateRemoteThread(p, 0, 0, (LPTHREAD_START_ROUTINE)at, 0, 0, 0); }\n"
       "int main(int c, char** v) { HANDLE p = OpenProcess(PROCESS_ALL_ACCESS, 0, c); Filler();\n"
       "  return Start(p, Put(p, v, 16)) != 0; }\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = dir.WriteFile(std::string(c.name) + ".c", common + c.body);
    std::string exe = dir.Child(std::string(c.name) + ".exe");
    platform::CommandResult build = platform::RunCommand(
        {"x86_64-w64-mingw32-gcc", "-O2", "-fno-toplevel-reorder", "-o", exe, source});
    ASSERT_EQ(build.exit_code, 0) << build.output;
    const CapabilityHit* hit = AnalyzeFile(*rules, exe).Find("T1055.002");
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->strength, c.strength);
  }
}

// A .NET program declares what it calls in native DLLs as P/Invoke.
TEST(CapabilitiesTest, DotNetPInvokeDeclarationsCount) {
  if (!HaveTool("mcs")) GTEST_SKIP() << "no C# compiler here";
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  testing::TempDir dir;
  std::string source = dir.WriteFile("hook.cs", R"(
using System;
using System.Runtime.InteropServices;
class Hook {
  [DllImport("user32.dll")] static extern short GetAsyncKeyState(int key);
  [DllImport("ws2_32.dll")] static extern IntPtr WSASocketA(int a, int b, int c, IntPtr d, uint e, uint f);
  [DllImport("ws2_32.dll")] static extern int connect(IntPtr s, byte[] a, int n);
  [DllImport("ws2_32.dll")] static extern int send(IntPtr s, byte[] b, int n, int f);
  [DllImport("ws2_32.dll")] static extern int recv(IntPtr s, byte[] b, int n, int f);
  static int Main(string[] args) {
    if (args.Length > 5) { IntPtr s = WSASocketA(2, 1, 6, IntPtr.Zero, 0, 0); connect(s, null, 0);
      send(s, null, 0, 0); recv(s, null, 0, 0); return GetAsyncKeyState(16); }
    return 0;
  }
}
)");
  std::string exe = dir.Child("hook.exe");
  platform::CommandResult build = platform::RunCommand({"mcs", "-out:" + exe, source});
  ASSERT_EQ(build.exit_code, 0) << build.output;
  CapabilityReport report = AnalyzeFile(*rules, exe);
  ASSERT_NE(report.Find("T1095"), nullptr);
  ASSERT_NE(report.Find("T1056.001"), nullptr);
  EXPECT_THAT(report.Find("T1056.001")->evidence, ::testing::ElementsAre("GetAsyncKeyState"));
}

// Go links no import table for what its syscall package loads: the names
// sit back to back in its string data, which only counts in a Go binary
// and only as whole names.
TEST(CapabilitiesTest, GoBinariesNameTheirFunctionsAsStrings) {
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  auto build = [](bool go) {
    pe::testing::PeBuilder pe;
    pe.sections.push_back(
        {".text", 0x1000, 0, std::string(go ? "\xff Go build ID: \"abc/def\"\n \xff" : "\xc3")});
    pe.sections.push_back({".rdata", 0x2000, 0,
                           "runtime.mainsendtoSetWindowsHookExWGetAsyncKeyStatemain.main",
                           0x40000040});
    return pe.Build();
  };
  auto analyze = [&](const std::string& file) {
    return rules->Analyze({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  };
  CapabilityReport go = analyze(build(true));
  const CapabilityHit* keys = go.Find("T1056.001");
  ASSERT_NE(keys, nullptr);
  EXPECT_THAT(keys->evidence, ::testing::ElementsAre("SetWindowsHookExW", "GetAsyncKeyState"));
  EXPECT_EQ(go.runtime_resolved, 3);  // "sendto", and no "send" inside it
  EXPECT_TRUE(analyze(build(false)).hits.empty());
}

// Each technique fires by any of the routes it can be done by, whatever
// form its evidence takes in the file's data: plain, UTF-16 or XOR-encoded.
TEST(CapabilitiesTest, TechniquesFireByEveryRoute) {
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  auto utf16 = [](std::string_view text) {
    std::string out;
    for (char c : text) out += std::string{c, '\0'};
    return out;
  };
  auto xored = [](std::string_view text, uint8_t key) {
    std::string out;
    for (char c : text) out += static_cast<char>(c ^ key);
    return out + static_cast<char>(key);
  };
  const struct {
    const char* id;
    std::string data;  // the .rdata section, names separated by NULs
  } cases[] = {
      // A remote thread at LoadLibrary in memory allocated there; no write.
      {"T1055.001", std::string("VirtualAllocEx\0CreateRemoteThread\0LoadLibraryA\0", 46)},
      {"T1055.001", "\xaa\xaa" + xored("VirtualAllocEx", 0x21) + "\xaa\xaa" +
                        xored("RtlCreateUserThread", 0x37) + "\xaa\xaa" +
                        std::string("LoadLibraryW\0", 13)},
      // Hollowing by unmapping the image and resuming the thread.
      {"T1055.012", std::string("ZwUnmapViewOfSection\0NtResumeThread\0", 36)},
      // The SAM hive saved with the backup privilege.
      {"T1003.002", std::string("RegSaveKeyExA\0SeBackupPrivilege\0", 32)},
      // LSASS opened with the debug privilege.
      {"T1003.001", utf16("lsass.exe") + std::string(4, '\0') +
                        std::string("OpenProcess\0SeDebugPrivilege\0", 29)},
      {"T1496", "{\"agent\":\"stratum+tcp\"}"},
      {"T1546.003", utf16("__FilterToConsumerBinding")},
      {"T1021.002", utf16("\\\\host.test\\ADMIN$") + std::string(4, '\0') +
                        std::string("WNetAddConnection2W\0", 20)},
      {"T1095", std::string("IcmpCreateFile\0IcmpSendEcho\0", 28)},
      // The Task Scheduler's class id as CoCreateInstance takes it.
      {"T1053.005", std::string("CoCreateInstance\0", 17) +
                        std::string("\x9f\x36\x87\x0f\xe5\xa4\xfc\x4c\xbd\x3e\x73\xe6\x15\x45\x72\xdd", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    pe::testing::PeBuilder pe;
    pe.sections.push_back({".text", 0x1000, 0, "\xc3"});
    // GetProcAddress imported: the names in the data are looked up at run time.
    std::string idata =
        pe::testing::ImportSection(0x2000, true, {{"KERNEL32.dll", {"GetProcAddress"}}});
    pe.SetDirectory(1, 0x2000, 2 * 20);
    pe.sections.push_back({".idata", 0x2000, 0, idata, 0xC0000040});
    pe.sections.push_back({".rdata", 0x3000, 0, c.data, 0x40000040});
    std::string file = pe.Build();
    CapabilityReport report =
        rules->Analyze({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    EXPECT_NE(report.Find(c.id), nullptr);
  }
}

// A class id counts only in a file that can create COM objects.
TEST(CapabilitiesTest, ClassIdsCountOnlyWithComObjectCreation) {
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  const std::string clsid("\x9f\x36\x87\x0f\xe5\xa4\xfc\x4c\xbd\x3e\x73\xe6\x15\x45\x72\xdd", 16);
  for (bool ole32 : {false, true}) {
    SCOPED_TRACE(ole32 ? "ole32 imported" : "no COM");
    pe::testing::PeBuilder pe;
    pe.sections.push_back({".text", 0x1000, 0, "\xc3"});
    std::string idata = pe::testing::ImportSection(
        0x2000, true, {{ole32 ? "ole32.dll" : "KERNEL32.dll", {ole32 ? "CoInitialize" : "Sleep"}}});
    pe.SetDirectory(1, 0x2000, 2 * 20);
    pe.sections.push_back({".idata", 0x2000, 0, idata, 0xC0000040});
    pe.sections.push_back({".rdata", 0x3000, 0, "\x01\x02" + clsid + "\x03", 0x40000040});
    std::string file = pe.Build();
    CapabilityReport report =
        rules->Analyze({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
    EXPECT_EQ(report.Find("T1053.005") != nullptr, ole32);
  }
}

// Rule files that cannot be what they claim are refused with the reason,
// never half loaded.
TEST(CapabilitiesTest, MalformedRulesAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "no \"capabilities\" list"},
      {R"({"capabilities": [{"id": "T1", "message": "m"}]})", "needs \"id\", \"message\""},
      {R"({"capabilities": [{"id": "T1", "message": "m", "when": [[{"apis": ["A"]}]]},
                            {"id": "T1", "message": "n", "when": [[{"apis": ["B"]}]]}]})",
       "defined twice"},
      {R"({"capabilities": [{"id": "T1", "message": "m", "when": [[{"facts": ["magic"]}]]}]})",
       "unknown fact"},
      {R"({"capabilities": [{"id": "T1", "message": "m", "when": [[{"api": ["A"]}]]}]})",
       "unknown condition"},
      {R"({"capabilities": [{"id": "T1", "message": "m", "when": [[]]}]})", "non-empty list"},
      {R"({"capabilities": [{"id": "T1", "message": "m", "when": [[{"calls_within": 0}]]}]})",
       "\"calls_within\" is a number of bytes"},
      {R"({"capabilities": [{"id": "T1", "message": "m", "when": [[{"calls_within": 9}]]}]})",
       "needs a condition"},
  };
  for (const auto& [text, why] : cases) {
    std::string error;
    EXPECT_EQ(CapabilityRules::Parse(text, &error), nullptr) << text;
    EXPECT_THAT(error, ::testing::HasSubstr(why)) << text;
  }
  auto rules = ShippedRules();
  ASSERT_TRUE(rules);
  EXPECT_GE(rules->size(), 50u);
  EXPECT_EQ(CapabilityRules::ColumnName("T1056.001"), "Cap_T1056_001");
}

}  // namespace
}  // namespace zuvo::engine

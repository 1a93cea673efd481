#include "engine/model/pe_scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/json.h"
#include "core/paths.h"
#include "engine/model/onnx_model.h"
#include "engine/model/onnx_runtime.h"
#include "platform/command.h"
#include "platform/dynamic_library.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "tests/support/test_support.h"

namespace zuvo::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The test models sit beside the test executable (copied there by the build).
std::string TestModel(const std::string& name) {
  return JoinPath(JoinPath(ParentPath(platform::ExecutablePath()), "model_testdata"),
                  name + ".onnx");
}

std::string ReadAll(const std::string& path) {
  return platform::ReadFileText(path).value_or("");
}

// A model folder in a temporary directory: one test model and its list.
std::string MakeModelFolder(const testing::TempDir& dir, const std::string& model,
                            const Json& features, const std::string& sub = "Properties") {
  std::string path = dir.WriteFile(JoinPath(sub, "model.onnx"), ReadAll(TestModel(model)));
  if (!features.is_null()) dir.WriteFile(JoinPath(sub, "features.json"), features.dump());
  return path;
}

// Records by path; anything else has no record.
struct FakeExtractor {
  std::map<std::string, FeatureRecord> records;
  std::optional<FeatureRecord> operator()(const std::string& path, const platform::FileContents*,
                                          const WholeFileStats*) const {
    auto it = records.find(path);
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
};

FeatureRecord WithProbability(double p) {
  return FeatureRecord{{{"a", 0.0}, {"p", p}}, {}, {}};
}

TEST(OnnxRuntimeTest, LoadsBesideTheExecutableAndRefusesMissingLibraries) {
  std::string error;
  EXPECT_FALSE(platform::DynamicLibrary::Open(
      JoinPath(platform::CurrentDirectory(),
               "no-such-" + platform::SharedLibraryName("onnxruntime", 1)),
      &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(EnsureOnnxRuntime(&error)) << error;
  auto model = OnnxModel::Load(TestModel("tensor_two_columns"), &error);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(model->input_name(), "features");
  EXPECT_FLOAT_EQ(*model->ClassOneProbability({0.25f, 0.75f}), 0.75f);
  // A row of the wrong width is a failed run, not a probability.
  EXPECT_FALSE(model->ClassOneProbability({0.25f, 0.75f, 1.0f}).has_value());
}

// A library the runtime needs and the system lacks is named, with where to
// get it; what the system has passes.
TEST(OnnxRuntimeTest, AMissingDependencyIsNamedWithWhereToGetIt) {
#ifdef _WIN32
  const std::string system_library = "kernel32.dll";
#else
  const std::string system_library = "libc.so.6";
#endif
  const std::string runtime = DefaultOnnxRuntimePath();
  EXPECT_EQ(MissingOnnxRuntimeDependency(runtime, {}), "");
  EXPECT_EQ(MissingOnnxRuntimeDependency(runtime, {system_library}), "");
  EXPECT_EQ(MissingOnnxRuntimeDependency(runtime, OnnxRuntimeDependencies()), "");
  std::string missing = MissingOnnxRuntimeDependency(
      runtime, {system_library, "zuvo-no-such-runtime.dll", "zuvo-other-missing.dll"});
  EXPECT_EQ(missing.rfind("zuvo-no-such-runtime.dll is missing", 0), 0u) << missing;
  EXPECT_THAT(missing,
              ::testing::HasSubstr("\"Visual C++ Redistributable for Visual Studio 2015-2022\""));
#ifdef _WIN32
  EXPECT_THAT(OnnxRuntimeDependencies(), ElementsAre("MSVCP140.dll", "MSVCP140_1.dll",
                                                     "VCRUNTIME140.dll", "VCRUNTIME140_1.dll"));
#endif
}

// Run by its own test entry with one of the runtime's libraries hidden from
// the process (named in ZUVO_TEST_HIDDEN_LIBRARY): the model is unavailable,
// says which library is missing, and judges no file clean.
TEST(OnnxRuntimeTest, WithoutItsRuntimeLibrariesTheModelIsOffAndSaysWhy) {
  std::string hidden = platform::GetEnv("ZUVO_TEST_HIDDEN_LIBRARY").value_or("");
  if (hidden.empty()) {
    GTEST_SKIP() << "runs with a runtime library hidden";
  }
  std::string error;
  ASSERT_FALSE(EnsureOnnxRuntime(&error));
  EXPECT_EQ(error.rfind(hidden + " is missing", 0), 0u) << error;
  EXPECT_THAT(error, ::testing::HasSubstr("Visual C++ Redistributable"));

  std::string beside = ParentPath(platform::ExecutablePath());
  PeScanner scanner;
  std::map<std::string, std::string> told;
  EngineStatus status =
      scanner.load_path(JoinPath(JoinPath(beside, "Engine"), "Properties"),
                        [&](const std::string& f, const std::string& e) { told[BaseName(f)] = e; });
  EXPECT_EQ(status.state, EngineStatus::State::kUnavailable);
  EXPECT_THAT(status.reason, ::testing::HasSubstr(error));
  ASSERT_TRUE(told.count("model.onnx")) << ::testing::PrintToString(told);
  EXPECT_EQ(told["model.onnx"], error);
  for (const char* name : {"malicious_like.exe", "benign_console.exe"}) {
    Verdict v = scanner.pe_scan(JoinPath(JoinPath(beside, "model_testdata"), name), true);
    EXPECT_TRUE(v.error()) << name << ": " << v;
  }

  // The command-line scanner refuses to scan rather than call files clean.
#ifdef _WIN32
  const char* zuvoscan = "zuvoscan.exe";
#else
  const char* zuvoscan = "zuvoscan";
#endif
  platform::CommandResult run =
      platform::RunCommand({JoinPath(beside, zuvoscan),
                            JoinPath(JoinPath(beside, "model_testdata"), "benign_console.exe")});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr(hidden + " is missing"));
}

TEST(OnnxModelTest, RejectsFilesThatAreNotModels) {
  testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(OnnxModel::Load(dir.WriteFile("junk.onnx", "not a model"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(OnnxModel::Load(dir.Child("missing.onnx")));
}

TEST(PeScannerTest, ParseHashDims) {
  auto names = [](const char* prefix, int count, int width) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%0*d", prefix, width, i);
      list.push_back(buf);
    }
    return list;
  };
  struct Case {
    const char* what;
    Json features;
    int64_t dll_dim;
    int dll_pad;
    int64_t api_dim;
    int api_pad;
  };
  const Case cases[] = {
      {"no hash names keep the defaults", Json::array({"Size", "Dll_kernel32.dll"}), 512, 3, 4096,
       4},
      {"1024 DLL buckets of width 4", names("DllHash_", 1024, 4), 1024, 4, 4096, 4},
      {"function buckets of width 2", names("ApiHash_", 16, 2), 512, 3, 16, 2},
      {"the text up to the second underscore counts", Json::array({"DllHash_0012_x", "ApiHash_7"}),
       13, 4, 8, 1},
      {"names whose number does not parse are skipped",
       Json::array({"DllHash_x12", "DllHash_", "ApiHash_-3", "ApiHash_0099"}), 512, 3, 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    PeScanner scanner{FakeExtractor{}};
    scanner.load_model(MakeModelFolder(dir, "tensor_two_columns", c.features));
    EXPECT_EQ(scanner.dll_hash_dim(), c.dll_dim);
    EXPECT_EQ(scanner.dll_hash_pad(), c.dll_pad);
    EXPECT_EQ(scanner.api_hash_dim(), c.api_dim);
    EXPECT_EQ(scanner.api_hash_pad(), c.api_pad);
  }
}

TEST(PeScannerTest, LaysOutTheModelVector) {
  testing::TempDir dir;
  PeScanner scanner{FakeExtractor{}};
  // The largest buckets listed give 512 DLL buckets and 4096 function buckets.
  Json features = Json::array({"Size", "HasTlsCallbacks", "Dll_kernel32.dll", "DllHash_258",
                               "DllHash_064", "ApiHash_4095", "ApiHash_2345", "Api_GetProcAddress",
                               "Unknown", "Entropy", "Size", "DllHash_0258", "DllHash_511"});
  scanner.load_model(MakeModelFolder(dir, "tensor_two_columns", features));
  ASSERT_EQ(scanner.dll_hash_dim(), 512);
  ASSERT_EQ(scanner.dll_hash_pad(), 3);  // the width of the last bucket name listed
  FeatureRecord record;
  record.base = {{"Size", 4096.0}, {"Entropy", 0.1}, {"NotListed", 7.0}};
  record.dlls = {"kernel32.dll", "ntdll.dll", "lib228.dll"};  // lib228.dll shares kernel32's bucket
  record.apis = {"GetProcAddress", "CreateFileW"};
  std::vector<float> row = scanner.model_vector(record);
  EXPECT_THAT(row, ElementsAreArray<float>({
                       0.0f,     // Size: a repeated name takes its last position
                       0.0f,     // HasTlsCallbacks: not produced
                       1.0f,     // Dll_kernel32.dll
                       2.0f,     // DllHash_258: kernel32.dll and lib228.dll
                       1.0f,     // DllHash_064: ntdll.dll
                       1.0f,     // ApiHash_4095: GetProcAddress
                       1.0f,     // ApiHash_2345: CreateFileW
                       1.0f,     // Api_GetProcAddress
                       0.0f,     // not a known name
                       0.1f,     // rounded to the nearest float
                       4096.0f,  // Size
                       0.0f,     // DllHash_0258: not a name at this width
                       0.0f,     // DllHash_511
                   }));
}

// Records after the first are laid out from what the longest one taught;
// one that lacks features, adds some or names them differently still lands
// each value in its own column.
TEST(PeScannerTest, LaterRecordsOfOtherShapesLandInTheirColumns) {
  testing::TempDir dir;
  PeScanner scanner{FakeExtractor{}};
  scanner.load_model(
      MakeModelFolder(dir, "tensor_two_columns", Json::array({"a", "b", "c", "d", "e"})));
  auto row_of = [&](FeatureList base) {
    FeatureRecord record;
    record.base = std::move(base);
    return scanner.model_vector(record);
  };
  EXPECT_THAT(row_of({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}),
              ElementsAreArray<float>({1, 2, 3, 4, 5}));
  EXPECT_THAT(row_of({{"a", 1}, {"c", 3}, {"e", 5}}), ElementsAreArray<float>({1, 0, 3, 0, 5}));
  EXPECT_THAT(row_of({{"x", 9}, {"b", 2}, {"y", 9}, {"d", 4}}),
              ElementsAreArray<float>({0, 2, 0, 4, 0}));
  EXPECT_THAT(row_of({{"e", 5}, {"d", 4}, {"a", 1}}), ElementsAreArray<float>({1, 0, 0, 4, 5}));
  std::string dynamic = "c";  // a name that does not outlive its record
  EXPECT_THAT(row_of({{"a", 1}, {dynamic, 3}}), ElementsAreArray<float>({1, 0, 3, 0, 0}));
}

TEST(PeScannerTest, ReadsBothFormsOfTheProbabilityOutput) {
  struct Case {
    const char* model;
    Json features;
    FeatureRecord record;
    std::optional<std::string> label;
  };
  const Json two = Json::array({"a", "p"});
  const Case cases[] = {
      {"tensor_two_columns", two, WithProbability(0.8349), "General:WinPE/Malware.83!ml"},
      {"map_int_keys", two, WithProbability(0.91), "General:WinPE/Malware.91!ml"},
      {"map_text_keys", two, WithProbability(0.85), "General:WinPE/Malware.85!ml"},
      {"map_other_keys", two, WithProbability(0.99), std::nullopt},
      // One column holds no probability of class 1, however high the value.
      {"tensor_one_column", Json::array({"p"}), WithProbability(0.99), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    testing::TempDir dir;
    std::string file = dir.WriteFile("sample.exe", "MZ");
    PeScanner scanner{FakeExtractor{{{file, c.record}}}};
    scanner.load_model(MakeModelFolder(dir, c.model, c.features));
    ASSERT_TRUE(scanner.has_model());
    Verdict verdict = scanner.pe_scan(file, true);
    EXPECT_EQ(verdict, c.label ? Verdict::Detected(*c.label) : Verdict::Clean());
  }
}

TEST(PeScannerTest, ScoreBoundariesInBothModes) {
  testing::TempDir dir;
  std::map<std::string, FeatureRecord> records;
  for (double p : {0.0, 0.49, 0.50, 0.79, 0.7999, 0.80, 1.0}) {
    records[dir.WriteFile(std::string("p").append(std::to_string(p)), "MZ")] = WithProbability(p);
  }
  PeScanner scanner{FakeExtractor{records}};
  scanner.load_model(MakeModelFolder(dir, "tensor_two_columns", Json::array({"a", "p"})));
  struct Case {
    double p;
    bool enhanced;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {0.0, true, std::nullopt},
      {0.49, false, std::nullopt},
      {0.49, true, std::nullopt},
      {0.50, false, std::nullopt},
      {0.50, true, "General:WinPE/Suspicious.50!ml"},
      {0.79, false, std::nullopt},
      {0.79, true, "General:WinPE/Suspicious.79!ml"},
      {0.7999, true, "General:WinPE/Suspicious.79!ml"},
      {0.80, false, "General:WinPE/Malware.80!ml"},
      {0.80, true, "General:WinPE/Malware.80!ml"},
      {1.0, false, "General:WinPE/Malware.100!ml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p) + (c.enhanced ? " enhanced" : " normal"));
    Verdict verdict =
        scanner.pe_scan(dir.Child(std::string("p").append(std::to_string(c.p))), c.enhanced);
    EXPECT_EQ(verdict, c.label ? Verdict::Detected(*c.label) : Verdict::Clean());
    std::optional<ModelVerdict> by_score = VerdictForScore(ScoreForProbability(c.p), c.enhanced);
    if (by_score) EXPECT_EQ(by_score->score, static_cast<int>(c.p * 100.0 + 1e-9));
  }
}

TEST(PeScannerTest, ScoreTruncatesTowardZero) {
  EXPECT_EQ(ScoreForProbability(0.8349), 83);
  EXPECT_EQ(ScoreForProbability(0.7999), 79);
  EXPECT_EQ(ScoreForProbability(-0.5), 0);
  EXPECT_EQ(ScoreForProbability(1.5), 100);
  EXPECT_EQ(ScoreForProbability(std::nan("")), 0);
}

// A classifier that cannot judge says so for every file: never clean.
// A model that is not a tree ensemble judges as before; its detections only
// come without reasons, and the scanner says why.
TEST(PeScannerTest, AModelWithoutTreesDetectsWithoutReasons) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("sample.exe", "MZ");
  PeScanner scanner{FakeExtractor{{{file, WithProbability(0.91)}}}};
  ASSERT_TRUE(
      scanner.load_model(MakeModelFolder(dir, "tensor_two_columns", Json::array({"a", "p"}))));
  Verdict verdict = scanner.pe_scan(file);
  EXPECT_EQ(verdict, Verdict::Detected("General:WinPE/Malware.91!ml"));
  EXPECT_EQ(verdict.explanation(), nullptr);
  std::string why;
  EXPECT_FALSE(scanner.can_explain(&why));
  EXPECT_THAT(why, ::testing::HasSubstr("no TreeEnsembleClassifier"));
}

TEST(PeScannerTest, WithoutModelOrFeatureListEveryFileIsAnError) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("sample.exe", "MZ");
  FakeExtractor extract{{{file, WithProbability(0.99)}}};

  // A folder without any ".onnx" file (".ONNX" does not count).
  testing::TempDir no_model;
  no_model.WriteFile("model.ONNX", ReadAll(TestModel("tensor_two_columns")));
  no_model.WriteFile("features.json", R"(["a","p"])");
  // A model without its list loads, but has nothing to judge by.
  testing::TempDir no_list;
  MakeModelFolder(no_list, "tensor_two_columns", nullptr, "m");
  // An unreadable list leaves the model without one too.
  testing::TempDir bad_list;
  bad_list.WriteFile("features.json", "[\"a\", ");
  bad_list.WriteFile("m.onnx", ReadAll(TestModel("tensor_two_columns")));
  // A file that is not a model (as a truncated download leaves it).
  testing::TempDir corrupt;
  corrupt.WriteFile("model.onnx", "garbage");
  corrupt.WriteFile("features.json", R"(["a","p"])");

  struct Case {
    const char* name;
    std::string folder;
    const char* reason;               // in the status and in each verdict
    std::vector<std::string> blamed;  // paths told with an error
  } cases[] = {
      {"no model", no_model.path(), "no model (.onnx)", {no_model.path()}},
      {"no list", no_list.path(), "no features.json", {no_list.Child(JoinPath("m", "model.onnx"))}},
      {"bad list", bad_list.path(), "features.json", {bad_list.Child("m.onnx")}},
      {"corrupt model", corrupt.path(), "model.onnx", {corrupt.Child("model.onnx")}},
      {"missing folder", dir.Child("absent"), "no model (.onnx)", {dir.Child("absent")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeScanner scanner{extract};
    std::vector<std::string> blamed, loaded;
    EngineStatus status =
        scanner.load_path(c.folder, [&](const std::string& path, const std::string& error) {
          (error.empty() ? loaded : blamed).push_back(path);
        });
    EXPECT_EQ(status.state, EngineStatus::State::kUnavailable);
    EXPECT_EQ(scanner.status(), status);
    EXPECT_THAT(status.reason, ::testing::HasSubstr(c.reason));
    EXPECT_EQ(blamed, c.blamed);
    Verdict verdict = scanner.pe_scan(file, true);
    EXPECT_TRUE(verdict.error()) << verdict;
    EXPECT_EQ(verdict.reason(), status.reason);
  }

  // Before any load it is not loaded yet, and says so.
  PeScanner empty{extract};
  EXPECT_EQ(empty.status().state, EngineStatus::State::kNotLoaded);
  EXPECT_TRUE(empty.pe_scan(file, true).error());

  // Loading one model by hand reports why it failed.
  PeScanner junk{extract};
  std::string error;
  EXPECT_FALSE(junk.load_model(dir.WriteFile("junk/model.onnx", "garbage"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(junk.load_model(dir.Child("nothing.onnx"), &error));
  EXPECT_EQ(error, "no such file");
  EXPECT_FALSE(junk.has_model());
  EXPECT_TRUE(junk.pe_scan(file, true).error());
}

TEST(PeScannerTest, LoadPathReportsEveryFileAndTheLastModelWins) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("sample.exe", "MZ");
  testing::TempDir engine;
  engine.WriteFile("readme.md", "models below");
  MakeModelFolder(engine, "tensor_one_column", Json::array({"p"}), "a");
  // Loaded later in the walk, without a list of its own: keeps "a"'s list,
  // which does not fit its input, so every run fails.
  MakeModelFolder(engine, "tensor_two_columns", nullptr, JoinPath("a", "b"));

  std::vector<std::string> reported;
  PeScanner scanner{FakeExtractor{{{file, WithProbability(0.99)}}}};
  EngineStatus status =
      scanner.load_path(engine.path(), [&](const std::string& path, const std::string& error) {
        EXPECT_EQ(error, "") << path;
        reported.push_back(path);
      });
  EXPECT_TRUE(status.available());
  // Only the models count as engine files, never the notes beside them.
  EXPECT_THAT(reported, ElementsAre(engine.Child(JoinPath("a", "model.onnx")),
                                    engine.Child(JoinPath("a", JoinPath("b", "model.onnx")))));
  EXPECT_THAT(scanner.feature_order(), ElementsAre("p"));
  EXPECT_EQ(scanner.pe_scan(file, true), Verdict::Error("the model run failed"));

  // With a list that fits, the last model is the one that answers.
  engine.WriteFile(JoinPath("a", JoinPath("b", "features.json")), R"(["a","p"])");
  PeScanner second{FakeExtractor{{{file, WithProbability(0.99)}}}};
  second.load_path(engine.path(), nullptr);
  EXPECT_EQ(second.pe_scan(file), Verdict::Detected("General:WinPE/Malware.99!ml"));
}

TEST(PeScannerTest, WhatTheModelDoesNotJudgeIsCleanAndWhatFailsIsAnError) {
  testing::TempDir dir;
  std::string file = dir.WriteFile("sample.exe", "MZ");
  PeScanner none{FakeExtractor{}};  // no record: not an image
  none.load_model(MakeModelFolder(dir, "tensor_two_columns", Json::array({"a", "p"})));
  EXPECT_EQ(none.pe_scan(file, true), Verdict::Clean());
  EXPECT_EQ(none.pe_scan(dir.WriteFile("empty.exe", ""), true), Verdict::Clean());
  // A file that cannot be read (a folder stands in: it exists but has no
  // bytes to give) is not clean.
  Verdict folder = none.pe_scan(dir.path(), true);
  EXPECT_TRUE(folder.error()) << folder;
  EXPECT_THAT(folder.reason(), ::testing::HasSubstr(dir.path()));

  PeScanner throwing{[](const std::string&, const platform::FileContents*,
                        const WholeFileStats*) -> std::optional<FeatureRecord> {
    throw std::runtime_error("bad image");
  }};
  throwing.load_model(MakeModelFolder(dir, "tensor_two_columns", Json::array({"a", "p"})));
  EXPECT_EQ(throwing.pe_scan(file, true), Verdict::Error("model: bad image"));
}

TEST(PeScannerTest, OneModelServesManyThreads) {
  testing::TempDir dir;
  std::map<std::string, FeatureRecord> records;
  for (int i = 0; i < 8; ++i)
    records[dir.WriteFile(std::string("f").append(std::to_string(i)), "MZ")] =
        WithProbability((80.5 + i) / 100.0);
  PeScanner scanner{FakeExtractor{records}};
  scanner.load_model(MakeModelFolder(dir, "map_int_keys", Json::array({"a", "p"})));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string expected =
          std::string("General:WinPE/Malware.").append(std::to_string(80 + t)).append("!ml");
      for (int i = 0; i < 200; ++i) {
        Verdict verdict = scanner.pe_scan(dir.Child(std::string("f").append(std::to_string(t))));
        if (verdict != Verdict::Detected(expected)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

bool HaveMingw() {
#if defined(_WIN32)
  return false;  // the compiler runs on the Linux side
#endif
  platform::CommandResult run =
      platform::RunCommand({"/bin/sh", "-c", "command -v x86_64-w64-mingw32-gcc"});
  return run.started && run.exit_code == 0;
}

// A keylogger built here, judged by a model that reads the capability
// columns: the reason a user reads is what it does, with the functions
// that show it, and no feature the file lacks.
TEST(PeScannerTest, AKeyloggersReasonsNameWhatItDoes) {
  if (!HaveMingw()) GTEST_SKIP() << "no mingw-w64 compiler here";
  testing::TempDir dir;
  std::string source = dir.WriteFile("keys.c", R"(#include <windows.h>
static LRESULT CALLBACK Hook(int code, WPARAM w, LPARAM l) { return CallNextHookEx(0, code, w, l); }
int main(void) {
  HHOOK h = SetWindowsHookExA(WH_KEYBOARD_LL, Hook, GetModuleHandleA(0), 0);
  return GetAsyncKeyState(VK_SHIFT) + (h != 0);
}
)");
  std::string exe = dir.Child("keys.exe");
  platform::CommandResult build =
      platform::RunCommand({"x86_64-w64-mingw32-gcc", "-O2", "-o", exe, source});
  ASSERT_EQ(build.exit_code, 0) << build.output;
  std::string hello = dir.WriteFile("hello.c", "int main(void) { return 0; }\n");
  ASSERT_EQ(
      platform::RunCommand({"x86_64-w64-mingw32-gcc", "-O2", "-o", dir.Child("hello.exe"), hello})
          .exit_code,
      0);

  const Json columns = Json::array({"Cap_T1056_001", "Api_SetWindowsHookExA", "Cap_Count"});
  std::string model = MakeModelFolder(dir, "capability_tree", columns);
  // Without the rules its columns were made by, the model cannot judge.
  PeScanner without;
  std::string error;
  EXPECT_FALSE(without.load_model(model, &error));
  EXPECT_THAT(error, ::testing::HasSubstr("no capabilities.json"));

  dir.WriteFile("Properties/capabilities.json",
                ReadAll(JoinPath(ParentPath(platform::ExecutablePath()),
                                 "Engine/Properties/capabilities.json")));
  PeScanner scanner;
  ASSERT_TRUE(scanner.load_model(model, &error)) << error;
  EXPECT_TRUE(scanner.pe_scan(dir.Child("hello.exe")).clean());
  Verdict verdict = scanner.pe_scan(exe);
  ASSERT_TRUE(verdict.detected()) << verdict;
  EXPECT_EQ(verdict.label(), "General:WinPE/Malware.95!ml");
  const Explanation* why = verdict.explanation();
  ASSERT_NE(why, nullptr);
  ASSERT_EQ(why->capabilities.size(), 1u);
  EXPECT_EQ(why->capabilities[0].id, "T1056.001");
  EXPECT_EQ(why->capabilities[0].message, "cap.keystroke_capture");
  EXPECT_EQ(why->capabilities[0].text, "records keystrokes: SetWindowsHookExA, GetAsyncKeyState");
  EXPECT_NEAR(why->capabilities[0].contribution, 3.0, 1e-6);
  EXPECT_TRUE(why->reasons.empty());  // nothing else raised the score
}

}  // namespace
}  // namespace zuvo::engine

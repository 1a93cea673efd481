#include "core/config_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/config_schema.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// The order of the members matters: the folder must exist before the log and the store take paths
// in it, and the store keeps a reference to the log. The store starts unloaded, so a test can put
// its own Config.json in place before calling Load.
class ConfigStoreTest : public ::testing::Test {
 protected:
  std::string config_file() const { return dir_.Child("Config.json"); }
  std::string log_file() const { return dir_.Child("Report.json"); }

  // A missing file gives null and broken text gives a discarded value, without an exception.
  // Neither is an object, so the is_object assertions catch both.
  Json FileJson() const {
    return Json::parse(platform::ReadFileText(config_file()).value_or("null"), nullptr, false);
  }

  testing::TempDir dir_;
  EventLog log_{log_file()};
  ConfigStore store_{log_, config_file()};
};

TEST_F(ConfigStoreTest, FirstLoadWritesDefaultsInOrder) {
  store_.Load();
  Json file = FileJson();
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file.size(), 29u);
  EXPECT_EQ(file["scan_schedule"]["kind"], "off");
  EXPECT_EQ(file.begin().key(), "version");
  EXPECT_EQ(file["version"], "3.6.1");
  EXPECT_EQ(file["suffix"].size(), 18u);
  std::string text = *platform::ReadFileText(config_file());
  EXPECT_EQ(text.substr(0, 6), "{\n    ");
  Json logs = log_.Entries();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["detail"], "Create default config");
}

TEST_F(ConfigStoreTest, OlderFileMergesOverDefaultsAndKeepsExtraKeys) {
  dir_.WriteFile(
      "Config.json",
      R"({"version": "1.0", "extra": [1], "language": "french_switch", "white_list": [{"file": "C:\\x", "time": 1}]})");
  store_.Load();
  Json c = store_.Get();
  EXPECT_EQ(c["version"], "3.6.1");
  EXPECT_EQ(c["language"], "french_switch");
  EXPECT_EQ(c["extra"], Json::array({1}));
  // The defaults come first in their own order, and a key they lack is appended, so "extra" ends
  // up last.
  auto it = c.begin();
  EXPECT_EQ(it.key(), "version");
  EXPECT_EQ((--c.end()).key(), "extra");
  // Nothing is saved by loading.
  EXPECT_EQ(FileJson()["version"], "1.0");
  EXPECT_EQ(log_.size(), 0u);
}

// The files of `dir` whose names begin with `prefix`.
std::vector<std::string> FilesStartingWith(const testing::TempDir& dir, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::ToFsPath(dir.path()))) {
    std::string name = platform::FromFsPath(entry.path().filename());
    // Searching back from position 0 can match only at the start of the name.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Every way Config.json can be unreadable: it is kept aside whole, a warning
// says where, and the start goes on from the last good copy when there is
// one, from the defaults otherwise; either way a readable file takes its place.
TEST(ConfigStoreBrokenFileTest, IsKeptAsideAndTheLastGoodCopyOrTheDefaultsTakeItsPlace) {
  // These 60,000 bytes are far below the size limit, so only the depth can make the file
  // unreadable.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  // Well-formed JSON, nine bytes over the limit, so only its size can refuse it.
  const std::string big = "{\"x\": \"" + std::string(kMaxConfigBytes, 'a') + "\"}";
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"not json", "not json"},
      {"a list", "[1, 2]"},
      {"a text", "\"text\""},
      {"truncated", R"({"language": "french_switch", "quarantine": [{"file": "/q)"},
      {"30,000 levels deep", "{\"custom_rule\": " + deep + "}"},
      {"over the size limit", big},
      {"empty", ""},
  };
  const Json quarantine = Json::array({{{"file", "/quarantined.exe"}, {"time", 1.5}}});
  for (const Case& c : cases) {
    for (bool with_last_good : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (with_last_good ? ", with last good copy" : ""));
      testing::TempDir dir;
      std::string file = dir.Child("Config.json");
      EventLog log(dir.Child("Report.json"));
      if (with_last_good) {
        // The earlier store's Save writes both files. Only Config.json is overwritten below, so
        // the quarantine entry survives in the last-good copy alone.
        ConfigStore earlier(log, file);
        earlier.Load();
        earlier.Put("quarantine", quarantine);
        ASSERT_TRUE(earlier.Save());
      }
      dir.WriteFile("Config.json", c.content);
      // Drops the "Create default config" entry of the earlier store, so the counts below cover
      // just the load under test.
      log.Clear(std::nullopt);

      ConfigStore store(log, file);
      store.Load();
      Json expected = ConfigDefaults();
      if (with_last_good) expected["quarantine"] = quarantine;
      EXPECT_EQ(store.Get(), expected);

      auto kept = FilesStartingWith(dir, "Config.json.corrupt-");
      ASSERT_EQ(kept.size(), 1u);
      // The kept file must match byte for byte, cut-off and empty content included.
      EXPECT_EQ(platform::ReadFileText(dir.Child(kept[0])), c.content);
      Json on_disk = Json::parse(platform::ReadFileText(file).value_or("null"), nullptr, false);
      EXPECT_EQ(on_disk, expected);

      Json logs = log.Entries();
      // One warning says where the broken file went; the second appears only when the last good
      // copy was restored.
      ASSERT_EQ(logs.size(), with_last_good ? 2u : 1u);
      EXPECT_EQ(logs[0]["level"], "WARN");
      EXPECT_EQ(logs[0]["action"], "load_config");
      EXPECT_EQ(logs[0]["success"], false);
      EXPECT_NE(logs[0]["detail"].get<std::string>().find(kept[0]), std::string::npos)
          << logs[0]["detail"];
      if (with_last_good) {
        EXPECT_EQ(logs[1]["action"], "load_config");
        EXPECT_NE(logs[1]["detail"].get<std::string>().find("last good"), std::string::npos);
      }
    }
  }
}

TEST_F(ConfigStoreTest, SaveRefusesWhatTheNextStartCouldNotLoad) {
  store_.Load();
  std::string before = *platform::ReadFileText(config_file());
  Json deep = Json::array();
  // Gives one level more than kMaxJsonDepth, and the surrounding configuration object adds
  // another.
  for (size_t i = 0; i < kMaxJsonDepth; ++i) deep = Json::array({deep});
  for (Json value : {Json(std::string(kMaxConfigBytes, 'a')), deep}) {
    log_.Clear(std::nullopt);
    // Put skips the schema check, which would refuse both values, so they reach the limits in the
    // save itself. The second value replaces the first, so the second round fails by depth and not
    // by size.
    store_.Put("custom_rule", value);
    EXPECT_FALSE(store_.Save());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_.Entries()[0]["action"], "save_config");
    EXPECT_EQ(*platform::ReadFileText(config_file()), before);
  }
}

TEST_F(ConfigStoreTest, StartRemovesStaleTemporariesOfInterruptedSaves) {
  store_.Load();
  dir_.WriteFile("Config.json.tmp-4242", "{\"half");
  dir_.WriteFile("Config.json.last-good.tmp-77", "{");
  // Shares the prefix of a real temporary but has no number after it, so cleaning up by prefix
  // alone would fail this test.
  dir_.WriteFile("Config.json.tmp-mine", "not a temporary of ours");
  // The cleanup happens in Load, so it takes a new start to see it.
  ConfigStore next(log_, config_file());
  next.Load();
  EXPECT_FALSE(platform::PathExists(dir_.Child("Config.json.tmp-4242")));
  EXPECT_FALSE(platform::PathExists(dir_.Child("Config.json.last-good.tmp-77")));
  EXPECT_TRUE(platform::PathExists(dir_.Child("Config.json.tmp-mine")));
  EXPECT_EQ(next.Get(), store_.Get());
}

#if !defined(_WIN32)
// The file holds the API key: only its owner reads it, nor its copies.
TEST_F(ConfigStoreTest, FilesAreReadableByTheirOwnerOnly) {
  auto mode = [](const std::string& path) {
    return std::filesystem::status(platform::ToFsPath(path)).permissions() &
           std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  // A file of an older version, readable by everyone, is restricted on load.
  dir_.WriteFile("Config.json", "{}");
  // Set explicitly, because the mode of a newly written file depends on the umask of the process.
  std::filesystem::permissions(platform::ToFsPath(config_file()), perms(0644));
  store_.Load();
  // Loading a readable file saves nothing, so this mode comes from the restriction in Load and not
  // from a fresh write.
  EXPECT_EQ(mode(config_file()), perms(0600));
  store_.Update("language", "french_switch");
  EXPECT_EQ(mode(config_file()), perms(0600));
  // The update's save is the first to create this copy.
  EXPECT_EQ(mode(config_file() + ".last-good"), perms(0600));
  // A broken file kept aside too.
  dir_.WriteFile("Config.json", "{");
  std::filesystem::permissions(platform::ToFsPath(config_file()), perms(0644));
  ConfigStore next(log_, config_file());
  next.Load();
  auto kept = FilesStartingWith(dir_, "Config.json.corrupt-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(mode(dir_.Child(kept[0])), perms(0600));
  EXPECT_EQ(mode(config_file()), perms(0600));
}
#endif

TEST_F(ConfigStoreTest, UpdateLogsSavesAndSkipsUnchangedValues) {
  store_.Load();
  size_t before = log_.size();
  // The default is already false, so Update returns early and the log does not grow.
  EXPECT_EQ(store_.Update("process_switch", false), false);
  EXPECT_EQ(log_.size(), before);
  EXPECT_EQ(store_.Update("process_switch", true), true);
  // The log spells booleans with a capital, unlike the JSON in the file.
  EXPECT_EQ(log_.Entries().back()["detail"], "[process_switch] False -> True");
  EXPECT_EQ(FileJson()["process_switch"], true);
  // A key outside the defaults is refused, and nothing is stored or logged.
  before = log_.size();
  EXPECT_THROW(store_.Update("page_key", "v"), ConfigValueError);
  EXPECT_FALSE(FileJson().contains("page_key"));
  EXPECT_TRUE(store_.Value("page_key").is_null());
  EXPECT_EQ(log_.size(), before);
}

TEST_F(ConfigStoreTest, FailedSideEffectRollsBackAndRevertsThePage) {
  store_.Load();
  std::string reverted;
  store_.SetRevertHook([&](const std::string& key) { reverted = key; });
  // Fails with an empty error, which stands for a feature that logged the failure itself: the
  // store rolls back and adds no entry.
  store_.SetSideEffect("driver_switch", [](bool) { return SideEffectResult::Failed(); });
  // Throws instead of returning a failure. Update catches it and must treat it the same way,
  // except that the message goes to the log.
  store_.SetSideEffect("network_switch", [](bool on) -> SideEffectResult {
    if (on) throw std::runtime_error("cannot start");
    return {};
  });
  size_t before = log_.size();
  EXPECT_EQ(store_.Update("driver_switch", true), false);
  EXPECT_EQ(reverted, "driver_switch");
  EXPECT_EQ(store_.Value("driver_switch"), false);
  // The file still has false because a rolled-back update returns before its save.
  EXPECT_EQ(FileJson()["driver_switch"], false);
  EXPECT_EQ(log_.size(), before);

  EXPECT_EQ(store_.Update("network_switch", true), false);
  EXPECT_EQ(reverted, "network_switch");
  Json last = log_.Entries().back();
  EXPECT_EQ(last["action"], "Feature Start");
  EXPECT_EQ(last["detail"], "cannot start");
}

TEST_F(ConfigStoreTest, EngineSwitchesClearTheVerdictCacheEitherWay) {
  store_.Load();
  int cleared = 0;
  store_.SetEngineSwitchHook([&] { ++cleared; });
  store_.Update("extension_switch", true);
  store_.Update("extension_switch", false);
  store_.Update("sensitive_switch", true);
  store_.Update("language", "korean_switch");
  // Two changes of extension_switch and one of sensitive_switch; the language change adds nothing.
  EXPECT_EQ(cleared, 3);
}

// "Restore defaults" resets the settings only: the lists stay, each switch
// that changes goes through its side effect (one whose feature cannot
// follow keeps its value), and the result is what Config.json holds.
TEST_F(ConfigStoreTest, ResetRestoresSettingsKeepsTheListsAndRunsEachSwitch) {
  store_.Load();
  std::vector<std::string> effects;
  std::vector<std::string> reverted;
  store_.SetRevertHook([&](const std::string& key) { reverted.push_back(key); });
  store_.SetSideEffect("process_switch", [&](bool on) {
    effects.push_back(on ? "process on" : "process off");
    return SideEffectResult::Ok();
  });
  store_.SetSideEffect("document_switch", [&](bool on) {
    effects.push_back(on ? "document on" : "document off");
    return on ? SideEffectResult::Ok() : SideEffectResult::Failed("cannot stop");
  });
  store_.Update("process_switch", true);
  store_.Update("document_switch", true);
  store_.Update("language", "korean_switch");
  store_.Update("first_launch", false);
  Json lists;
  for (const std::string& key : ListKeys()) {
    lists[key] = Json::array({{{"file", "/" + key}, {"time", 1.0}}});
    store_.Put(key, lists[key]);
  }
  store_.Put("extra", 1);

  EXPECT_TRUE(store_.Reset());
  Json expected = ConfigDefaults();
  for (const std::string& key : ListKeys()) expected[key] = lists[key];
  expected["first_launch"] = false;
  expected["document_switch"] = true;  // its feature could not be stopped
  EXPECT_EQ(store_.Get(), expected);
  EXPECT_EQ(effects,
            (std::vector<std::string>{"process on", "document on", "document off", "process off"}));
  EXPECT_EQ(reverted, std::vector<std::string>{"document_switch"});
  EXPECT_EQ(log_.Entries().back()["detail"], "Reset to default");
  ConfigStore reloaded(log_, config_file());
  reloaded.Load();
  EXPECT_EQ(reloaded.Get(), expected);
}

// A change whose save fails is undone, a switch's feature included, and
// the caller is told.
TEST_F(ConfigStoreTest, AChangeThatCannotBeSavedIsRolledBackAndReported) {
  store_.Load();
  std::vector<bool> effects;
  store_.SetSideEffect("process_switch", [&](bool on) {
    effects.push_back(on);
    return SideEffectResult::Ok();
  });
  store_.Update("language", "korean_switch");
  const Json saved = store_.Get();
  // The save's temporary file cannot be made where a folder has its name.
  const std::string blocker =
      config_file() + ".tmp-" + std::to_string(platform::CurrentProcessId());
  ASSERT_TRUE(platform::CreateDirectories(blocker));

  EXPECT_THROW(store_.Update("process_switch", true), ConfigSaveError);
  EXPECT_EQ(effects, (std::vector<bool>{true, false}));
  EXPECT_THROW(store_.Reset(), ConfigSaveError);
  EXPECT_THROW(store_.PutAndSave("white_list", Json::array({"/x"})), ConfigSaveError);
  EXPECT_EQ(store_.Get(), saved);
  EXPECT_EQ(log_.Entries().back()["action"], "save_config");

  std::filesystem::remove(platform::ToFsPath(blocker));
  EXPECT_EQ(store_.Update("process_switch", true), true);
  ConfigStore reloaded(log_, config_file());
  reloaded.Load();
  EXPECT_EQ(reloaded.Bool("process_switch"), true);
  EXPECT_EQ(reloaded.Text("language"), "korean_switch");
}

// The lists and the log keep names that are not UTF-8 (written escaped):
// after a restart they still name the same files.
TEST_F(ConfigStoreTest, NamesThatAreNotUtf8SurviveASaveAndALoad) {
  // The byte 0xFF never occurs in valid UTF-8, so the name survives only if it is escaped on
  // writing and restored on reading.
  const std::string name = dir_.Child("bad\xff.exe");
  store_.Load();
  store_.Put("quarantine", Json::array({name}));
  ASSERT_TRUE(store_.Save());
  log_.Write("SCAN", "Virus Detected", LogFields{.source = name});
  // The log is flushed by hand, since the new EventLog below sees only what has reached the disk.
  ASSERT_TRUE(log_.FlushIfDirty());

  EventLog log(log_file());
  log.Load();
  ConfigStore store(log, config_file());
  store.Load();
  EXPECT_EQ(store.Get()["quarantine"], Json::array({name}));
  EXPECT_EQ(log.Entries().back()["source"], name);
}

TEST_F(ConfigStoreTest, WrongTypesReadAsDefaults) {
  dir_.WriteFile("Config.json",
                 R"({"suffix": "exe", "size": "big", "cloud_switch": "yes", "language": 3})");
  // Load keeps the wrong values in the map; the default is substituted at each read. "yes" is
  // therefore not taken for true.
  store_.Load();
  EXPECT_EQ(store_.List("suffix").size(), 18u);
  EXPECT_EQ(store_.Int("size"), 268435456);
  EXPECT_FALSE(store_.Bool("cloud_switch"));
  EXPECT_EQ(store_.Text("language"), "english_switch");
}

TEST_F(ConfigStoreTest, ConcurrentUpdatesAndReadsKeepTheFileWhole) {
  store_.Load();
  std::vector<std::thread> threads;
  // One key per thread, each set to a value of its own type.
  const std::vector<std::string> keys = {"theme", "api_key", "size", "suffix"};
  // The values must pass the schema and keep each key's type: an integer for `size`, dotted
  // extensions for `suffix`, plain text for the other two.
  auto value = [&](int t, int i) -> Json {
    if (t == 2) return i;
    if (t == 3) return Json::array({".x" + std::to_string(i)});
    return "v" + std::to_string(i);
  };
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        store_.Update(keys[t], value(t, i));
        (void)store_.Get();
        (void)store_.Bool("process_switch");
      }
    });
  }
  for (auto& th : threads) th.join();
  Json file = FileJson();
  ASSERT_TRUE(file.is_object());
  // Each thread ends on i = 24, giving "v24", 24 or [".x24"]. A save writes the whole map under
  // the lock, so the last one to finish carries the final values of the other threads too.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(file[keys[t]], value(t, 24));
}

}  // namespace
}  // namespace zuvo

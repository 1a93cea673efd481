/*
 * Runs NamedLists against a real ConfigStore, EventLog and QuarantineLocks in a temporary folder,
 * so one edit can be checked in four places: the list in memory, the saved Config.json, the log
 * and the file locks. A test usually makes its edit through lists_ and then reads these back with
 * the fixture's helpers. The driver is replaced by a callback that notes its calls in calls_, and
 * one test adds lock calls to the same vector to check the order between the two. Paths are chosen
 * for each platform, and parts that depend on POSIX modes, links or renames are compiled only
 * there. Two tests also run edits alongside another thread that saves settings or relocks files.
 */
#include "lists/named_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/config_schema.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "tests/support/native_path.h"
#include "tests/support/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "tests/support/child_process.h"
#include "tests/support/file_modes.h"
#endif

namespace zuvo {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// A constant instead of a macro test at each use: both platforms' branches are then compiled
// everywhere, and only the value picks between them.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A path outside the test folder that need not exist: list entries may name
// anything.
std::string Abs(const std::string& windows, const std::string& posix) {
  return kWindows ? windows : posix;
}

// Doubles each backslash, as the log does when it writes a path between quotes: C:\x comes out as
// C:\\x. A path without backslashes comes back unchanged, so one expectation serves both
// platforms.
std::string Doubled(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\\') out += c;
  }
  return out;
}

class NamedListsTest : public ::testing::Test {
 protected:
  NamedListsTest() {
    // Loading comes before clearing, so that anything it logs is gone when the test starts.
    // Several tests compare the whole of Details() or count entries, and would otherwise see
    // entries they did not cause.
    config_.Load();
    log_.Clear(std::nullopt);
  }

  std::vector<Json> Entries(const std::string& action) {
    std::vector<Json> out;
    for (const Json& e : log_.Entries()) {
      if (e["action"] == action) out.push_back(e);
    }
    return out;
  }
  // Skips entries without a detail and keeps log order, so a comparison with the result also
  // checks which of two steps was logged first.
  std::vector<std::string> Details() {
    std::vector<std::string> out;
    for (const Json& e : log_.Entries()) {
      if (e.contains("detail")) out.push_back(e["detail"].get<std::string>());
    }
    return out;
  }
  // Keeps the order of the list, so comparing the result with a vector checks position as well as
  // content.
  std::vector<std::string> Files(const std::string& key) {
    std::vector<std::string> out;
    for (const Json& e : config_.List(key)) out.push_back(EntryValue(e));
    return out;
  }
  // Parses the file on disk instead of asking config_, to show what a restart would find.
  // Config.json must exist: the optional text is dereferenced without a test.
  Json SavedList(const std::string& key) {
    return Json::parse(*platform::ReadFileText(config_.file()))[key];
  }
  // The program's folder and its data folder, as the bridge passes them.
  std::vector<std::string> Own() {
    return {dir_.Child(testing::Native("zuvo")), dir_.Child(testing::Native("data"))};
  }

  // Members are built in this order and destroyed in reverse. The folder comes first because the
  // log, the configuration and the locks take paths inside it, and lists_ comes last because it is
  // given the three objects above it and a callback that uses calls_.
  testing::TempDir dir_;
  EventLog log_{dir_.Child(testing::Native("Report.json"))};
  ConfigStore config_{log_, dir_.Child(testing::Native("Config.json"))};
  QuarantineLocks locks_{
      log_, platform::FileLocker::Create(dir_.Child(testing::Native("state"))),
      QuarantineLocks::Timing{5, std::chrono::milliseconds(5), std::chrono::milliseconds(50)}};
  // The callback runs on whichever thread edits a list, so it appends under this mutex. The tests
  // that read calls_ start no threads of their own.
  std::mutex calls_mutex_;
  std::vector<std::string> calls_;  // driver and lock calls, in order
  // Stands in for the driver: it notes the call and reports false. Edits in the tests below still
  // return their counts and are saved, so a false from here does not undo them.
  NamedLists lists_{config_, log_, locks_, [this](const std::string& path, bool add) {
                      std::lock_guard lock(calls_mutex_);
                      calls_.push_back(std::string(add ? "driver add " : "driver drop ") + path);
                      return false;
                    }};
};

// Edits over a list's limits are refused whole, with the reason, before
// anything is locked, stored or saved.
TEST_F(NamedListsTest, EditsOverTheListLimitsAreRefusedBeforeAnythingChanges) {
  // A real file, so that a lock taken before the refusal would show in IsLocked below.
  const std::string file = dir_.WriteFile("q.exe", "MZ");
  Json full_rules = Json::array();
  // Filled exactly to the limit, so the single rule added later is the first one over it.
  for (size_t i = 0; i < ConfigLimits::kPopupRules; ++i) {
    full_rules.push_back({{"exe", "p" + std::to_string(i) + ".exe"}, {"class", ""}, {"title", ""}});
  }
  Json full_quarantine = Json::array();
  for (size_t i = 0; i < ConfigLimits::kListItems; ++i) {
    // These entries name files that were never written. Only their number matters here.
    full_quarantine.push_back({{"file", dir_.Child("f" + std::to_string(i))}, {"time", 1.0}});
  }
  // The preload is the list before the edit and must still be there afterwards; the reason is a
  // piece of text the error message has to contain.
  struct Case {
    const char* name;
    const char* key;
    Json preload;
    std::function<void()> edit;
    const char* reason;
  };
  const Case cases[] = {
      {"an oversized pop-up rule", "block_list", Json::array(),
       [&] {
         lists_.add_popup_rule({{"exe", std::string(4096, 'x')}, {"title", "t"}});
       },
       "pop-up rule"},
      {"a full pop-up list", "block_list", full_rules,
       [&] {
         lists_.add_popup_rule({{"exe", "one-more.exe"}});
       },
       "at most"},
      {"a full quarantine", "quarantine", full_quarantine,
       [&] { lists_.manage_named_list("quarantine", Json::array({file})); }, "at most"},
      {"an oversized path", "white_list", Json::array(),
       [&] {
         lists_.manage_named_list(
             "white_list",
             Json::array({dir_.Child(std::string(ConfigLimits::kListPathBytes, 'p'))}));
       },
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored and saved before the edit, so that memory and disk start out equal and both can be
    // compared with the preload after the refusal.
    config_.Put(c.key, c.preload);
    ASSERT_TRUE(config_.Save());
    // Caught by hand because the message is checked too, which EXPECT_THROW would not allow.
    try {
      c.edit();
      ADD_FAILURE() << "not refused";
    } catch (const ConfigValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    EXPECT_EQ(config_.List(c.key), c.preload);
    EXPECT_EQ(SavedList(c.key), c.preload);
    EXPECT_FALSE(locks_.IsLocked(file));
    config_.Put(c.key, Json::array());
  }
}

// A save that fails undoes the edit it was for, lock included, and says so:
// the program never holds a list that Config.json does not.
TEST_F(NamedListsTest, AFailedSaveUndoesTheEditLocksIncluded) {
  const std::string file = dir_.WriteFile("q.exe", "MZ");
  const std::string kept = dir_.WriteFile("kept.exe", "MZ");
  // Quarantined while saving still works, to give the removals below an entry and a lock that they
  // must put back.
  ASSERT_EQ(lists_.manage_named_list("quarantine", Json::array({kept})), 1);
  const Json before = config_.List("quarantine");
  // The save's temporary file cannot be made where a folder has its name.
  const std::string blocker =
      config_.file() + ".tmp-" + std::to_string(platform::CurrentProcessId());
  // The name carries this process's id, as the save's own temporary file does. While the folder
  // stands there each save fails, and Config.json itself is left in place.
  ASSERT_TRUE(platform::CreateDirectories(blocker));

  // The new file would be locked as part of this edit, so undoing it means both dropping the entry
  // and releasing the lock.
  EXPECT_THROW(lists_.manage_named_list("quarantine", Json::array({file})), ConfigSaveError);
  EXPECT_FALSE(locks_.IsLocked(file));
  // The opposite case, through both ways of removing: the entry has to come back and the file has
  // to end up locked.
  EXPECT_THROW(lists_.manage_named_list("quarantine", Json::array({kept}), "remove"),
               ConfigSaveError);
  EXPECT_THROW(lists_.remove_list_items("quarantine", Json::array({kept})), ConfigSaveError);
  EXPECT_TRUE(locks_.IsLocked(kept));
  EXPECT_THROW(lists_.add_popup_rule({{"exe", "x.exe"}}), ConfigSaveError);
  EXPECT_EQ(config_.List("quarantine"), before);
  EXPECT_EQ(config_.List("block_list"), Json::array());

  std::filesystem::remove(platform::ToFsPath(blocker));
  // The same edit now returns 1, not 0, which shows that the failed try left no entry behind. The
  // saved list then holds two files: the kept one and this one.
  EXPECT_EQ(lists_.manage_named_list("quarantine", Json::array({file})), 1);
  EXPECT_TRUE(locks_.IsLocked(file));
  EXPECT_EQ(SavedList("quarantine").size(), 2u);
}

TEST_F(NamedListsTest, AnotherSpellingOfAListedPathAddsNothingAndSavesNothing) {
  std::string listed = Abs("C:\\Tools\\a.exe", "/tools/a.exe");
  ASSERT_EQ(lists_.manage_named_list("white_list", listed), 1);
  // With the file gone, a needless save gives itself away by creating it again.
  ASSERT_TRUE(platform::RemoveFile(config_.file()));
  size_t entries = log_.size();
  // On Windows, case and the kind of slash do not tell paths apart. On POSIX only the doubled
  // slash and the "." part are varied, because case does matter there.
  EXPECT_EQ(lists_.manage_named_list("white_list", Abs("c:/tools/A.EXE", "/tools//./a.exe")), 0);
  EXPECT_EQ(log_.size(), entries);
  EXPECT_FALSE(platform::PathExists(config_.file()));
  EXPECT_EQ(Files("white_list"), std::vector<std::string>{listed});
  Json entry = config_.List("white_list")[0];
  // The stamp must be a floating-point number and a large one; the 0 and 1.0 used in entries made
  // by hand in other tests would not pass.
  EXPECT_TRUE(entry["time"].is_number_float());
  EXPECT_GT(entry["time"].get<double>(), 1.6e9);
}

TEST_F(NamedListsTest, FilesGivenAsTextListOrNothing) {
  std::string a = Abs("C:\\x\\a.exe", "/x/a.exe");
  EXPECT_EQ(lists_.manage_named_list("white_list", a), 1);
  // Empty texts would name the current folder: they name nothing.
  for (const Json& nothing : {Json(nullptr), Json(""), Json::array(), Json::array({"", nullptr, 5}),
                              Json(7), Json(std::string("bad\0path", 8))}) {
    // Input that names nothing gives 0 or false, not an exception. That sets it apart from a
    // relative path, which is refused with an error.
    EXPECT_EQ(lists_.manage_named_list("quarantine", nothing), 0) << nothing.dump();
    EXPECT_EQ(lists_.manage_named_list("white_list", nothing, "remove"), 0) << nothing.dump();
    EXPECT_FALSE(lists_.remove_list_items("white_list", nothing)) << nothing.dump();
  }
  EXPECT_TRUE(config_.List("quarantine").empty());
  // Three texts but one addition: a is already listed, and giving it twice changes nothing, so
  // only b.exe counts.
  EXPECT_EQ(
      lists_.manage_named_list("white_list", Json::array({a, Abs("C:\\x\\b.exe", "/x/b.exe"), a})),
      1);
  EXPECT_EQ(config_.List("white_list").size(), 2u);
}

TEST_F(NamedListsTest, WhitelistingAQuarantinedFileUnlocksAndMovesIt) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  ASSERT_EQ(lists_.manage_named_list("quarantine", path), 1);
  ASSERT_TRUE(locks_.IsLocked(path));
  // Leaves only what the whitelist edit itself logs for Details() below.
  log_.Clear(std::nullopt);

  EXPECT_EQ(lists_.manage_named_list("white_list", path), 1);
  EXPECT_FALSE(locks_.IsLocked(path));
  EXPECT_TRUE(config_.List("quarantine").empty());
  EXPECT_EQ(Files("white_list"), std::vector<std::string>{path});
  std::string literal = "['" + Doubled(path) + "']";
  // One call logs two edits, the removal from quarantine before the addition, because a path may
  // not stay on both lists.
  EXPECT_EQ(Details(), (std::vector<std::string>{"List [quarantine] remove: " + literal,
                                                 "List [white_list] add: " + literal}));
  // Just one driver call: quarantining the file earlier made none, since it was not whitelisted
  // then.
  EXPECT_EQ(calls_, std::vector<std::string>{"driver add " + path});
  EXPECT_EQ(SavedList("quarantine"), Json::array());
  EXPECT_EQ(SavedList("white_list").size(), 1u);
}

// "Remove and allow": trusted first, released second, so nothing watching
// the file ever sees it unlocked and untrusted.
TEST_F(NamedListsTest, AllowingTrustsBeforeReleasingTheQuarantine) {
  std::string quarantined = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string plain = dir_.WriteFile(testing::Native("q/b.exe"), "MZ");
  ASSERT_EQ(lists_.manage_named_list("quarantine", quarantined), 1);
  log_.Clear(std::nullopt);

  // Two paths are whitelisted but the result is 1, matching the one entry that was released from
  // quarantine. The plain file was never quarantined.
  EXPECT_EQ(lists_.allow_list_items(Json::array({quarantined, plain})), 1);
  EXPECT_FALSE(locks_.IsLocked(quarantined));
  EXPECT_TRUE(config_.List("quarantine").empty());
  EXPECT_EQ(Files("white_list"), (std::vector<std::string>{quarantined, plain}));
  // The order of the log shows the order of the steps. It is the reverse of a direct whitelist
  // edit on a quarantined file, which logs the removal first.
  EXPECT_EQ(Details(),
            (std::vector<std::string>{
                "List [white_list] add: ['" + Doubled(quarantined) + "', '" + Doubled(plain) + "']",
                "List [quarantine] remove: ['" + Doubled(quarantined) + "']"}));
  EXPECT_THROW(lists_.allow_list_items(Json::array({"rel/a.exe"})), RelativeListPathError);
}

// The detection name is kept on the entry as an extra field: older readers
// see the same {file, time} entry, and a restart reads the name back.
TEST_F(NamedListsTest, QuarantinedDetectionsKeepTheirNamesAcrossARestart) {
  std::string named = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string unnamed = dir_.WriteFile(testing::Native("q/b.exe"), "MZ");
  // The scan's spelling of a path need not be the page's.
  std::string respelled = dir_.Child(testing::Native("q//a.exe"));
  // The names are matched to the files by path, not by exact text, so the spelling with a doubled
  // slash still finds its file. An empty name leaves the entry without a label field.
  ASSERT_EQ(lists_.quarantine_found(Json::array({named, unnamed}),
                                    {{respelled, "Trojan.Test"}, {unnamed, ""}}),
            2);

  EventLog log(dir_.Child(testing::Native("Report2.json")));
  // A second store on the same Config.json plays the part of a restart: it knows only what was
  // saved. It gets a log of its own, so log_ is not touched.
  ConfigStore restarted(log, config_.file());
  restarted.Load();
  Json list = restarted.List("quarantine");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["file"], named);
  EXPECT_EQ(list[0]["label"], "Trojan.Test");
  EXPECT_TRUE(list[0]["time"].is_number());
  EXPECT_FALSE(list[1].contains("label"));
  // An edit through the lists keeps the name.
  ASSERT_EQ(lists_.manage_named_list("quarantine", unnamed, "remove"), 1);
  EXPECT_EQ(SavedList("quarantine")[0]["label"], "Trojan.Test");
}

TEST_F(NamedListsTest, QuarantiningAWhitelistedPathTellsTheDriverBeforeLocking) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  lists_.manage_named_list("white_list", path);
  // Does the real locking and then notes it in calls_, next to the driver calls, so that one
  // vector gives the order across both.
  LockFunc recording = [this](const std::string& p, bool lock) {
    locks_.lock_file(p, lock);
    calls_.push_back(std::string(lock ? "lock " : "unlock ") + p);
  };
  EXPECT_EQ(lists_.manage_named_list("quarantine", path, "add", recording), 1);
  // The first call comes from the whitelisting above. Within the quarantine edit the driver drops
  // the path first and the lock follows; the other way round, the file would for a moment be
  // locked while the driver still had it as whitelisted.
  EXPECT_EQ(calls_, (std::vector<std::string>{"driver add " + path, "driver drop " + path,
                                              "lock " + path}));
  EXPECT_TRUE(config_.List("white_list").empty());
  EXPECT_TRUE(locks_.IsLocked(path));

  // Removal goes through the same lock operation.
  EXPECT_EQ(lists_.manage_named_list("quarantine", path, "remove", recording), 1);
  EXPECT_EQ(calls_.back(), "unlock " + path);
  EXPECT_FALSE(locks_.IsLocked(path));
}

TEST_F(NamedListsTest, RelativePathsAreRefusedNotResolved) {
  std::string listed = Abs("C:\\Tools\\a.exe", "/opt/tools/a.exe");
  ASSERT_EQ(lists_.manage_named_list("white_list", listed), 1);
  // One relative path refuses the whole edit, the absolute path beside it included: if "remove"
  // handled that part, listed would be gone from the whitelist at the end. The text with a
  // backslash is relative on POSIX too, as it does not begin with a slash.
  for (const Json& files : {Json("a.exe"), Json::array({listed, "tools/b.exe"}), Json("./a.exe"),
                            Json::array({"..\\b.exe"})}) {
    for (const char* action : {"add", "remove"}) {
      EXPECT_THROW(lists_.manage_named_list("quarantine", files, action), RelativeListPathError)
          << files.dump() << " " << action;
      EXPECT_THROW(lists_.manage_named_list("white_list", files, action), RelativeListPathError)
          << files.dump() << " " << action;
    }
  }
  EXPECT_EQ(Files("white_list"), std::vector<std::string>{listed});
  EXPECT_TRUE(Files("quarantine").empty());
}

TEST_F(NamedListsTest, UnlistedPathsAndUnknownActionsChangeNothing) {
  std::string a = Abs("C:\\x\\a.exe", "/x/a.exe");
  lists_.manage_named_list("white_list", a);
  // The whole configuration is compared, not just one list, so a stray key made for "no_such_list"
  // would be noticed.
  Json before = config_.Get();
  size_t entries = log_.size();
  EXPECT_EQ(lists_.manage_named_list("white_list", Abs("C:\\x\\b.exe", "/x/b.exe"), "remove"), 0);
  EXPECT_FALSE(
      lists_.remove_list_items("white_list", Json::array({Abs("C:\\x\\b.exe", "/x/b.exe")})));
  // An unknown action or an unknown list gives 0 and no error, and it must not add to the log
  // either.
  EXPECT_EQ(lists_.manage_named_list("white_list", a, "toggle"), 0);
  EXPECT_EQ(lists_.manage_named_list("no_such_list", a, "remove"), 0);
  EXPECT_EQ(config_.Get(), before);
  EXPECT_EQ(log_.size(), entries);
}

TEST_F(NamedListsTest, DetailsAreListLiterals) {
  // The apostrophe makes the log switch to double quotes for this item, while the plain path keeps
  // single ones. The POSIX name contains a backslash, a legal character there, so doubling is
  // checked on both platforms.
  std::string quote = Abs("C:\\it's\\a.exe", "/it's/a\\b.exe");
  std::string plain = Abs("C:\\x\\b.exe", "/x/b.exe");
  lists_.manage_named_list("white_list", Json::array({quote, plain}));
  EXPECT_EQ(Details().back(),
            "List [white_list] add: [\"" + Doubled(quote) + "\", '" + Doubled(plain) + "']");
}

TEST_F(NamedListsTest, HandEditedBareTextsCountForEditsButNotForTheWhitelistTest) {
  std::string bare = Abs("C:\\bare\\a.exe", "/bare/a.exe");
  std::string recorded = Abs("C:\\rec", "/rec");
  // Three shapes a hand-edited list may hold: a bare text, a proper entry and a number that names
  // no file.
  config_.Put("white_list", Json::array({bare, Json{{"file", recorded}, {"time", 1.0}}, 42}));
  // The bare text counts as already listed, so nothing is added, yet the next line shows that it
  // does not make the path whitelisted. Only the entry with a file field does that, here for a
  // file below its folder.
  EXPECT_EQ(lists_.manage_named_list("white_list", bare), 0);
  EXPECT_FALSE(lists_.is_in_whitelist(bare));
  EXPECT_TRUE(lists_.is_in_whitelist(JoinPath(recorded, "x.exe")));
  EXPECT_EQ(lists_.manage_named_list("white_list", bare, "remove"), 1);
  // Removing the bare text leaves the number where it was: an edit does not tidy away items it
  // cannot read.
  EXPECT_EQ(config_.List("white_list"), Json::array({Json{{"file", recorded}, {"time", 1.0}}, 42}));

  // A single hand-written entry in place of a list is kept, not replaced.
  config_.Put("quarantine", bare);
  // The lone text becomes the first item and the new entry goes after it.
  EXPECT_EQ(lists_.manage_named_list("quarantine", Abs("C:\\other.exe", "/other.exe")), 1);
  EXPECT_EQ(config_.List("quarantine")[0], bare);
}

TEST_F(NamedListsTest, WhitelistCoversFoldersAtAnyDepthOnly) {
  std::string games = Abs("D:\\Games", "/games");
  lists_.manage_named_list("white_list", games);
  struct Case {
    std::string path;
    bool listed;
  };
  // A match needs a whole folder name: D:\GamesX begins with the same letters as D:\Games but is
  // another folder. The ".." is resolved before matching, so a path that only passes through the
  // folder is not covered.
  std::vector<Case> cases = {
      {Abs("D:\\Games\\x\\y.exe", "/games/x/y.exe"), true},
      {games, true},
      {Abs("D:\\GamesX\\y.exe", "/gamesX/y.exe"), false},
      {Abs("D:\\Game", "/game"), false},
      {Abs("D:\\Games\\..\\Other\\y.exe", "/games/../other/y.exe"), false},
      {"", false},
  };
  // These differ from the listed folder in case and slashes, which mean the same path only on
  // Windows.
  if (kWindows) {
    cases.push_back({"d:/games", true});
    cases.push_back({"D:/GAMES/sub/Z.EXE", true});
  }
  for (const Case& c : cases) EXPECT_EQ(lists_.is_in_whitelist(c.path), c.listed) << c.path;

  // A root is never whitelisted by an edit: it would hide every file.
  EXPECT_EQ(lists_.manage_named_list("white_list", Abs("C:\\", "/")), 0);
  EXPECT_EQ(lists_.manage_named_list("white_list", Abs("c:/", "//")), 0);
  EXPECT_FALSE(lists_.is_in_whitelist(Abs("C:\\any\\where.exe", "/any/where.exe")));
  EXPECT_EQ(Entries("manage_named_list").size(), 2u);
  // One written into the file by hand still covers everything below it.
  config_.Put("white_list", Json::array({Json{{"file", Abs("C:\\", "/")}, {"time", 0}}}));
  EXPECT_TRUE(lists_.is_in_whitelist(Abs("C:\\any\\where.exe", "/any/where.exe")));
}

TEST_F(NamedListsTest, InitWhitelistListsTheProgramOnce) {
  std::string self = Abs("C:\\Program Files\\ZUVO\\zuvo.exe", "/opt/zuvo/zuvo");
  lists_.init_whitelist(self);
  lists_.init_whitelist(self);
  EXPECT_EQ(Files("white_list"), std::vector<std::string>{self});
  // The second call finds the program listed and logs nothing, so it can be run at each start
  // without the list growing.
  EXPECT_EQ(Entries("Config Update").size(), 1u);
}

TEST_F(NamedListsTest, PopUpRulesAreRemovedByProgramNameOrTitle) {
  auto rule = [](const std::string& exe, const std::string& title) {
    return Json{{"exe", exe}, {"class", "C"}, {"title", title}};
  };
  // Two rules share a program name, one has only a title and one has only a program, so matching
  // by either text can be told apart.
  config_.Put("block_list", Json::array({rule("setup.exe", "Offer"), rule("", "Ad window"),
                                         rule("other.exe", ""), rule("setup.exe", "")}));
  EXPECT_TRUE(
      lists_.remove_list_items("block_list", Json::array({kWindows ? "Setup.exe" : "setup.exe"})));
  EXPECT_EQ(config_.List("block_list"),
            Json::array({rule("", "Ad window"), rule("other.exe", "")}));
  // The log gives one item for each rule removed, in the stored spelling and not the one asked
  // for.
  EXPECT_EQ(Details().back(), "List [block_list] remove: ['setup.exe', 'setup.exe']");
  EXPECT_TRUE(lists_.remove_list_items("block_list", Json::array({"Ad window"})));
  EXPECT_EQ(config_.List("block_list"), Json::array({rule("other.exe", "")}));
  EXPECT_EQ(SavedList("block_list"), Json::array({rule("other.exe", "")}));
}

TEST_F(NamedListsTest, PopUpRulesAreAddedOnceAndLoggedAsMapLiterals) {
  auto rule = [](const std::string& exe, const std::string& title) {
    return Json{{"exe", exe}, {"class", "AdClass"}, {"title", title}};
  };
  EXPECT_TRUE(lists_.add_popup_rule(rule("ad.exe", "Offer")));
  // Equal in all three texts: refused, and nothing is written.
  EXPECT_FALSE(lists_.add_popup_rule(rule("ad.exe", "Offer")));
  EXPECT_EQ(Entries("Config Update").size(), 1u);
  // Differing only in the title, or in the case of the program: a rule of its own.
  EXPECT_TRUE(lists_.add_popup_rule(rule("ad.exe", "It's free")));
  EXPECT_TRUE(lists_.add_popup_rule(rule("Ad.exe", "Offer")));
  // None of these is an object with a rule in it. They are turned down with false, whereas a rule
  // over the limits throws.
  for (const Json& empty : {Json(), Json::object(), Json("ad.exe"), Json::array()}) {
    EXPECT_FALSE(lists_.add_popup_rule(empty)) << empty.dump();
  }
  Json expected =
      Json::array({rule("ad.exe", "Offer"), rule("ad.exe", "It's free"), rule("Ad.exe", "Offer")});
  EXPECT_EQ(config_.List("block_list"), expected);
  EXPECT_EQ(SavedList("block_list"), expected);
  std::vector<std::string> details = Details();
  // Three entries for three rules added: neither the repeat nor the empty ones were logged.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0],
            "List [block_list] add: {'exe': 'ad.exe', 'class': 'AdClass', 'title': 'Offer'}");
  EXPECT_EQ(details[1],
            "List [block_list] add: {'exe': 'ad.exe', 'class': 'AdClass', 'title': \"It's free\"}");
}

TEST_F(NamedListsTest, AQuarantinedFileMovedAwayIsMarkedWhereItWent) {
  std::string path = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string other = dir_.WriteFile(testing::Native("r/b.exe"), "MZ");
  lists_.manage_named_list("quarantine", Json::array({path, other}));
  // The pass is given a function, not a list, so it takes its copy of the list when it runs and
  // sees edits made up to then.
  auto pass = [&] { locks_.RelockPass([&] { return lists_.ListCopy("quarantine"); }); };
  // With both files in place a pass must not mark anything. This much is checked on Windows as
  // well.
  pass();
  EXPECT_FALSE(config_.List("quarantine")[0].contains("moved_to"));
#if defined(_WIN32)
  GTEST_SKIP() << "folders holding open files stay in place";
#else
  std::string moved = dir_.Child("moved");
  // Renaming the folder moves the locked file without touching the file itself, so its recorded
  // path no longer leads to it.
  ASSERT_EQ(rename(dir_.Child("q").c_str(), moved.c_str()), 0);
  pass();
  Json entry = config_.List("quarantine")[0];
  EXPECT_EQ(entry["file"], path) << "still listed, and released, under its own path";
  ASSERT_TRUE(entry.contains("moved_to"));
  // Compared as files and not as texts, because the recorded place may be spelled differently, for
  // instance through a linked temporary folder.
  EXPECT_TRUE(fs::equivalent(entry["moved_to"].get<std::string>(), moved + "/a.exe"));
  EXPECT_EQ(SavedList("quarantine")[0]["moved_to"], entry["moved_to"]);
  EXPECT_FALSE(config_.List("quarantine")[1].contains("moved_to"));
  EXPECT_TRUE(locks_.IsLocked(path));

  // Back in its place, the mark goes.
  ASSERT_EQ(rename(moved.c_str(), dir_.Child("q").c_str()), 0);
  pass();
  EXPECT_FALSE(config_.List("quarantine")[0].contains("moved_to"));
  EXPECT_FALSE(SavedList("quarantine")[0].contains("moved_to"));
  EXPECT_TRUE(locks_.IsLocked(path));
#endif
}

TEST_F(NamedListsTest, ExtractionPicksAFreeNameAndLeavesTheSourceLocked) {
  std::string source = dir_.WriteFile(testing::Native("q/a.exe"), "MZ quarantined");
  // Dated two days back, so the copy can only have the same time if it was carried over. The time
  // is read back afterwards because the file system may have rounded it.
  fs::last_write_time(platform::ToFsPath(source),
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  auto written = fs::last_write_time(platform::ToFsPath(source));
  ASSERT_EQ(lists_.manage_named_list("quarantine", source), 1);
  std::string out = dir_.Child(testing::Native("out"));
  // With a.exe and a (1).exe both taken, the first free name is a (2).exe, and neither of the
  // existing files may be overwritten.
  dir_.WriteFile(testing::Native("out/a.exe"), "other");
  dir_.WriteFile(testing::Native("out/a (1).exe"), "other");

  EXPECT_TRUE(lists_.extract_list_items(Json::array({source}), out, Own()));
  std::string target = JoinPath(out, "a (2).exe");
  EXPECT_EQ(platform::ReadFileText(target), "MZ quarantined");
  EXPECT_EQ(fs::last_write_time(platform::ToFsPath(target)), written);
  // The source has to be readable for the copy, yet it ends up locked and still listed: extracting
  // is not releasing.
  EXPECT_TRUE(locks_.IsLocked(source));
  EXPECT_EQ(Files("quarantine"), std::vector<std::string>{source});
  auto extracted = Entries("File Extract");
  ASSERT_EQ(extracted.size(), 1u);
  EXPECT_EQ(extracted[0]["source"], source);
  EXPECT_EQ(extracted[0]["target"], target);
  EXPECT_EQ(extracted[0]["operate"], true);
#if !defined(_WIN32)
  // The copy has the file's own mode, not the quarantine's.
  EXPECT_EQ(fs::status(platform::ToFsPath(target)).permissions(),
            fs::status(platform::ToFsPath(dir_.Child(testing::Native("out/a.exe")))).permissions());
#endif
}

TEST_F(NamedListsTest, ExtractionOfAQuarantinedFolderCopiesTheTreeAndRelocksIt) {
  std::string a = dir_.WriteFile(testing::Native("q/a.exe"), "MZ a");
  std::string b = dir_.WriteFile(testing::Native("q/sub/b.dll"), "MZ b");
  // One entry for the folder locks the files at each level below it, which is why both a and b are
  // checked at the end.
  lists_.manage_named_list("quarantine", dir_.Child(testing::Native("q")));
  std::string out = dir_.Child(testing::Native("out"));
  fs::create_directories(platform::ToFsPath(out));
  EXPECT_TRUE(
      lists_.extract_list_items(Json::array({dir_.Child(testing::Native("q"))}), out, Own()));
  EXPECT_EQ(platform::ReadFileText(JoinPath(out, JoinPath("q", "a.exe"))), "MZ a");
  EXPECT_EQ(platform::ReadFileText(JoinPath(out, JoinPath("q", JoinPath("sub", "b.dll")))), "MZ b");
  EXPECT_TRUE(locks_.IsLocked(a));
  EXPECT_TRUE(locks_.IsLocked(b));
}

// Only quarantined entries are copied, and never into the program's own
// folders (whose files it serves or trusts), not even through a link.
TEST_F(NamedListsTest, ExtractionRefusesUnlistedPathsAndTheProgramsFolders) {
  std::string listed = dir_.WriteFile(testing::Native("q/a.exe"), "MZ a");
  std::string unlisted = dir_.WriteFile(testing::Native("elsewhere/secret.txt"), "secret");
  ASSERT_EQ(lists_.manage_named_list("quarantine", listed), 1);
  std::string out = dir_.Child(testing::Native("out"));
  fs::create_directories(platform::ToFsPath(out));
  // Created beforehand, so that the refusals below come from whose folders they are and not from
  // the folders being missing.
  for (const std::string& own : Own()) fs::create_directories(platform::ToFsPath(own));
  std::string served = JoinPath(Own()[0], "Interface");
  fs::create_directories(platform::ToFsPath(served));

  EXPECT_FALSE(lists_.extract_list_items(Json::array({unlisted}), out, Own()));
  EXPECT_FALSE(platform::PathExists(JoinPath(out, "secret.txt")));
  std::vector<std::string> refused_folders = {Own()[0], served, Own()[1]};
#if !defined(_WIN32)
  // The link's own path lies outside the program's folders, so it is refused only if the target is
  // resolved first.
  std::string link = dir_.Child("link-to-interface");
  fs::create_directory_symlink(served, link);
  refused_folders.push_back(link);
#endif
  for (const std::string& folder : refused_folders) {
    EXPECT_FALSE(lists_.extract_list_items(Json::array({listed}), folder, Own())) << folder;
    EXPECT_FALSE(platform::PathExists(JoinPath(folder, "a.exe"))) << folder;
  }
  auto warnings = Entries("extract_list_items");
  // One warning for the unlisted file and one for each refused folder: five on POSIX, where the
  // link is added, and four on Windows.
  ASSERT_EQ(warnings.size(), 1 + refused_folders.size());
  EXPECT_EQ(warnings[0]["source"], unlisted);
  for (const Json& w : warnings) EXPECT_EQ(w["level"], "WARN");
  EXPECT_TRUE(Entries("File Extract").empty());
  EXPECT_TRUE(locks_.IsLocked(listed));
}

TEST_F(NamedListsTest, ExtractionRefusesMissingFoldersAndCopiesIntoItself) {
  std::string source = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  lists_.manage_named_list("quarantine", dir_.Child(testing::Native("q")));
  // The source is quarantined only through its folder, so what fails here is the target. A missing
  // folder is not created, and an empty text is no folder at all.
  EXPECT_FALSE(lists_.extract_list_items(Json::array({source}),
                                         dir_.Child(testing::Native("missing")), Own()));
  EXPECT_FALSE(lists_.extract_list_items(Json::array({source}), "", Own()));
  EXPECT_FALSE(platform::PathExists(dir_.Child(testing::Native("missing"))));

  // A target inside the folder being copied would have the copy take in its own output.
  std::string inside = dir_.Child(testing::Native("q/inside"));
  fs::create_directories(platform::ToFsPath(inside));
  EXPECT_FALSE(lists_.extract_list_items(
      Json::array({dir_.Child(testing::Native("q")), dir_.Child(testing::Native("gone.exe"))}),
      inside, Own()));
  auto warnings = Entries("extract_list_items");
  // The two refusals above left no entry with this action, so one remains for each item here. A
  // refused item does not stop the next from being looked at.
  ASSERT_EQ(warnings.size(), 2u);  // into itself; not quarantined
  EXPECT_EQ(warnings[0]["source"], dir_.Child(testing::Native("q")));
  EXPECT_EQ(warnings[1]["source"], dir_.Child(testing::Native("gone.exe")));
  EXPECT_EQ(warnings[0]["success"], false);
  EXPECT_TRUE(locks_.IsLocked(source));
}

TEST_F(NamedListsTest, ConfigurationSavedWhileListsChangeKeepsEverything) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i)
    paths.push_back(dir_.WriteFile(testing::Native("q/f" + std::to_string(i) + ".exe"), "MZ"));
  // Both threads save the same Config.json, one changing a list and the other a setting. A save
  // made from an older copy would lose an entry or bring back an earlier theme.
  std::thread editor([&] {
    for (const std::string& p : paths) lists_.manage_named_list("quarantine", p);
  });
  std::thread settings([&] {
    for (int i = 0; i < 60; ++i) config_.Update("theme", "theme" + std::to_string(i));
  });
  // Both must be finished before the file is read, or the counts would depend on timing. The last
  // theme written is theme59, as i stops at 59.
  editor.join();
  settings.join();
  Json saved = Json::parse(*platform::ReadFileText(config_.file()));
  EXPECT_EQ(saved["quarantine"].size(), 60u);
  EXPECT_EQ(saved["theme"], "theme59");
  EXPECT_EQ(locks_.size(), 60u);
}

TEST_F(NamedListsTest, RelockPassesAlongsideEditsNeverRelockAFileBeingRead) {
  std::atomic<bool> stop{false};
  std::thread relock([&] {
    while (!stop) {
      // The list is fetched anew on each round while the main thread edits it, so a pass may hold
      // a copy that is already out of date.
      locks_.RelockPass([&] { return lists_.ListCopy("quarantine"); });
    }
  });
  std::vector<std::string> kept;
  for (int i = 0; i < 40; ++i) {
    std::string file = dir_.WriteFile(testing::Native("q/f" + std::to_string(i) + ".exe"),
                                      "MZ " + std::to_string(i));
    lists_.manage_named_list("quarantine", file);
    {
      // The release lasts for this inner block only. The file must stay readable throughout,
      // though passes run all the while and still find it listed; the block ends before the file
      // is removed from the list.
      QuarantineLocks::ScopedRelease reading(locks_, file);
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(CalcFileHash(file).has_value());
        EXPECT_FALSE(locks_.IsLocked(file)) << "locked again while being read";
      }
    }
    // Each third file, starting with 0, is taken out again: 14 of the 40, which leaves 26 in kept.
    if (i % 3 == 0) {
      lists_.manage_named_list("quarantine", file, "remove");
    } else {
      kept.push_back(file);
    }
  }
  stop = true;
  relock.join();
  // One more pass after the thread has ended, so the result does not depend on where its last
  // round stopped. A removed file that was locked again from an old copy would show as an extra
  // key.
  locks_.RelockPass(config_.List("quarantine"));
  // Both sides are sorted, so only the set of files is compared.
  std::sort(kept.begin(), kept.end());
  auto keys = locks_.Keys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, kept);
}

#if !defined(_WIN32)
// A file a protection judged is listed only once it is locked, and only
// while it is the file judged.
TEST_F(NamedListsTest, AJudgedFileIsListedOnlyOnceLocked) {
  // Made without a driver callback but with the fixture's configuration and locks, so Files() and
  // locks_ show what it does.
  NamedLists lists(config_, log_, locks_, nullptr);
  std::string busy = dir_.Child("busy.exe");
  // A real program is needed, because it will be run from this path to keep the file in use.
  fs::copy_file("/bin/sleep", busy);
  chmod(busy.c_str(), 0755);
  std::string swapped = dir_.WriteFile("swapped.exe", "MZ");
  std::string good = dir_.WriteFile("good.exe", "MZ");
  chmod(good.c_str(), 0644);
  // Taken before another file is put at the name, so it belongs to the file that was judged and
  // not to the one found there later.
  auto judged_swapped = platform::IdentifyFile(swapped);
  ASSERT_TRUE(judged_swapped);
  // Another file at the name; the judged one lives on elsewhere, so its
  // inode number cannot be reused.
  fs::create_hard_link(swapped, dir_.Child("judged.exe"));
  fs::rename(dir_.WriteFile("another.exe", "MZ another"), swapped);
  const unsigned swapped_mode = testing::ModeOf(swapped);

  testing::ChildProcess running({busy, "30"}, {});  // its image: "Text file busy"
  // Gives the child time to start running its image; before that the file would not be busy.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string error;
  // A refusal is -1 with a reason in error, distinct from 0, which means the file is already
  // listed.
  EXPECT_EQ(lists.quarantine_judged(busy, *platform::IdentifyFile(busy), "", &error), -1);
  EXPECT_NE(error.find("busy"), std::string::npos) << error;
  EXPECT_EQ(lists.quarantine_judged(swapped, *judged_swapped, "", &error), -1);
  EXPECT_NE(error.find("changed since it was judged"), std::string::npos) << error;
  // A refused file leaves nothing behind: no entry, no lock and, as the next checks show, its old
  // mode.
  EXPECT_TRUE(Files("quarantine").empty());
  EXPECT_EQ(locks_.size(), 0u);
  EXPECT_EQ(testing::ModeOf(busy), 0755u);
  EXPECT_EQ(testing::ModeOf(swapped), swapped_mode);

  // The first call lists and locks the file and gives 1. The second finds it listed and gives 0,
  // without a second entry.
  EXPECT_EQ(lists.quarantine_judged(good, *platform::IdentifyFile(good), "Eicar:WinPE/Unknown.100!yr", &error), 1) << error;
  EXPECT_EQ(lists.quarantine_judged(good, *platform::IdentifyFile(good), "Eicar:WinPE/Unknown.100!yr", &error), 0) << error;
  EXPECT_EQ(Files("quarantine"), std::vector<std::string>{good});
  // Here a locked file has no permission bits at all. Its earlier mode must be kept somewhere,
  // since removing the entry brings back 0644.
  EXPECT_EQ(testing::ModeOf(good), 0u);
  lists.remove_list_items("quarantine", Json::array({good}));
  EXPECT_EQ(testing::ModeOf(good), 0644u);
}
#endif

TEST_F(NamedListsTest, RemovingAQuarantinedFolderReleasesEveryFileBeneath) {
  std::string a = dir_.WriteFile(testing::Native("q/a.exe"), "MZ");
  std::string b = dir_.WriteFile(testing::Native("q/sub/b.dll"), "MZ");
  // The folder q2 begins with the same letter as q but is not inside it, so releasing q must leave
  // c.exe locked.
  std::string c = dir_.WriteFile(testing::Native("q2/c.exe"), "MZ");
  lists_.manage_named_list("quarantine", Json::array({dir_.Child(testing::Native("q")),
                                                      dir_.Child(testing::Native("q2"))}));
  // Locks are counted by file and not by entry: two folders are listed, but three files lie
  // beneath them.
  EXPECT_EQ(locks_.size(), 3u);
  EXPECT_TRUE(
      lists_.remove_list_items("quarantine", Json::array({dir_.Child(testing::Native("q"))})));
  EXPECT_EQ(locks_.Keys(), std::vector<std::string>{c});
  EXPECT_EQ(Files("quarantine"), std::vector<std::string>{dir_.Child(testing::Native("q2"))});
}

}  // namespace
}  // namespace zuvo

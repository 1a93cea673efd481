/*
 * Drives the bridge as a page call does, with an operation's name and a raw JSON body, and checks
 * the status and JSON that come back. One test inspects the table alone; the others use a fixture
 * that builds a WindowAPI over a temporary data folder, with scripted dialogs and a recording
 * window host. Besides the reply, the tests look at what the call left behind: the config file on
 * disk, the log, the quarantine locks or the calls the host received. The tests of refused calls
 * take a snapshot first, so an operation that answers an error but still acts is caught.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <set>

#include "app/engine_startup.h"
#include "app/main_window.h"
#include "app/testing/test_window_api.h"
#include "app/window_api.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "engine/model/pe_scanner.h"
#include "lists/named_lists.h"
#include "lists/quarantine_locks.h"
#include "platform/filesystem.h"
#include "scan/scan_jobs.h"
#include "scan/verdict_pipeline.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

// AppPaths takes the data folder from ALLUSERSPROFILE, so `env_` is set in the initialiser list,
// before the body makes the API. `dir_` is declared ahead of it because its path is the value.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : env_("ALLUSERSPROFILE", dir_.path()) {
    api_ = testing::MakeTestWindowAPI(dir_.Child("bin"));
    auto dialogs = std::make_unique<testing::ScriptedDialogs>();
    // The plain pointer is taken before ownership moves to the host; it lets a test script the
    // answers and read what was asked.
    dialogs_ = dialogs.get();
    host_ = std::make_unique<testing::RecordingHost>(std::move(dialogs));
    api_->SetWindowHost(host_.get());
    bridge_ = std::make_unique<Bridge>(*api_);
  }
  // Closes the API while the host still exists. Members go in reverse order, so `host_` is
  // destroyed before `api_`, which was given a plain pointer to it.
  ~BridgeTest() override { api_->close(); }

  BridgeReply Call(std::string_view op, std::string_view body) { return bridge_->Call(op, body); }
  // Reads the disk rather than the store, so comparisons show what was really saved.
  std::string ConfigFile() { return *platform::ReadFileText(api_->paths().file_config); }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  std::unique_ptr<WindowAPI> api_;
  testing::ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<testing::RecordingHost> host_;
  std::unique_ptr<Bridge> bridge_;
};

TEST(BridgeTableTest, NamesAreUniqueAndNoneIsInternal) {
  std::set<std::string> seen;
  for (const BridgeRow& row : BridgeTable()) {
    EXPECT_FALSE(row.name.empty());
    // Bridge::Call answers 404 to a leading underscore even when the table has the name, so such a
    // row could not be called.
    EXPECT_NE(row.name.front(), '_') << row.name;
    // insert gives false for a name already seen. In the bridge's index a later row silently
    // replaces an earlier one of the same name, so only this check would show the clash.
    EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
    // With the bounds the wrong way round, no number of arguments would be accepted.
    EXPECT_LE(row.min_args, row.max_args) << row.name;
  }
  for (const char* name : {"update_config", "get_config", "get_logs", "clear_logs", "export_logs",
                           "init_ui_ready", "select_files", "select_folder", "hide_window"}) {
    EXPECT_TRUE(seen.count(name)) << name;
  }
  // Construction steps and thread bodies stay out of reach.
  for (const char* name :
       {"init_variables", "set_window", "ui_dispatcher_thread", "log_flush_thread",
        "check_singleton", "init_engine_thread", "relock_file", "scan_worker"}) {
    EXPECT_FALSE(seen.count(name)) << name;
  }
}

TEST_F(BridgeTest, CallRunsTheOperationWithTypedArguments) {
  BridgeReply reply = Call("update_config", R"(["sensitive_switch", true])");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, true);
  // The reply alone would not show that the change was saved.
  EXPECT_EQ(Json::parse(ConfigFile())["sensitive_switch"], true);

  // An empty body is a call without arguments.
  reply = Call("get_config", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["sensitive_switch"], true);

  // Nothing given back reads as null.
  reply = Call("init_ui_ready", "[]");
  EXPECT_EQ(reply.status, 200);
  // init_ui_ready has no result to convert, so the bridge gives null instead of leaving the body
  // out.
  EXPECT_TRUE(reply.body.is_null());
}

TEST_F(BridgeTest, RefusedCallsDoNotRunTheOperation) {
  std::string before = ConfigFile();
  // Refusals return before the bridge's WARN entry is written, so the log must not grow either.
  size_t log_size = api_->log().size();
  // The cases stop at successive stages: parsing, the array check, the argument count, the
  // argument types, and last the list's own path check, whose exception the row turns into a 400.
  // `says` need only be part of the message. For clear_logs it is built up from the parameter
  // type: "a text" becomes "a list of texts", then "or null" is added.
  struct Case {
    const char* op;
    const char* body;
    int status;
    const char* says;
  } cases[] = {
      {"update_config", "[\"process_switch\", tru", 400, "not valid JSON"},
      {"update_config", R"({"key": "process_switch"})", 400, "JSON array"},
      {"update_config", R"(["process_switch"])", 400, "takes 2 arguments, got 1"},
      {"update_config", R"(["process_switch", true, 1])", 400, "takes 2 arguments, got 3"},
      {"update_config", R"([7, true])", 400, "argument 1 of update_config must be a text"},
      {"clear_logs", R"([["a", 2]])", 400,
       "argument 1 of clear_logs must be a list of texts or null"},
      {"kill_process", R"(["12"])", 400, "argument 1 of kill_process must be a whole number"},
      {"manage_named_list", R"(["white_list"])", 400, "takes 2 to 3 arguments, got 1"},
      {"manage_named_list", R"(["white_list", ["tools/a.exe"]])", 400,
       "not a full path: tools/a.exe"},
      {"manage_named_list", R"(["quarantine", "a.exe", "remove"])", 400, "not a full path: a.exe"},
      {"_loc", "[]", 404, "no operation named _loc"},
      {"_reg_read", "[]", 404, "no operation"},
      {"init_variables", "[]", 404, "no operation"},
      {"no_such_thing", "[]", 404, "no operation"},
      {"", "[]", 404, "no operation"},
  };
  for (const Case& c : cases) {
    BridgeReply reply = Call(c.op, c.body);
    EXPECT_EQ(reply.status, c.status) << c.op << " " << c.body;
    // Stops the test here if there is no error, since the next check reads it as a string and
    // would throw on null.
    ASSERT_TRUE(reply.body.contains("error")) << c.op;
    EXPECT_NE(reply.body["error"].get<std::string>().find(c.says), std::string::npos)
        << c.op << ": " << reply.body["error"];
  }
  EXPECT_EQ(ConfigFile(), before);
  EXPECT_EQ(api_->log().size(), log_size);
}

TEST_F(BridgeTest, OptionalArgumentsMayBeLeftOutOrNull) {
  api_->log().Write("INFO", "A");
  api_->log().Write("WARN", "B", {.detail = "why", .pid = 42, .success = false});
  Json logs = Call("get_logs", "").body;
  // The log may already hold entries from start-up, so the test relies on the last one, not on an
  // exact count.
  ASSERT_GE(logs.size(), 2u);
  Json b = logs[logs.size() - 1];
  EXPECT_EQ(b["action"], "B");
  EXPECT_EQ(b["pid"], 42);

  // clear_logs with a list of ids, with null, then with nothing at all.
  std::string id = b["id"];
  // The outer array is the argument list and the inner one the single argument, giving [["<id>"]].
  // Only the entry with that id goes.
  EXPECT_EQ(Call("clear_logs", Json::array({Json::array({id})}).dump()).status, 200);
  EXPECT_EQ(Call("get_logs", "").body.size(), logs.size() - 1);
  // Null is read as an absent list, which clears everything. The empty body further down ends the
  // same way, because an argument past the end also reads as null.
  EXPECT_EQ(Call("clear_logs", "[null]").status, 200);
  EXPECT_TRUE(Call("get_logs", "").body.empty());
  api_->log().Write("INFO", "C");
  EXPECT_EQ(Call("clear_logs", "").status, 200);
  EXPECT_TRUE(Call("get_logs", "").body.empty());
}

TEST_F(BridgeTest, DialogsGoThroughTheHost) {
  dialogs_->SetFiles({"/tmp/a.exe", "/tmp/b.exe"});
  EXPECT_EQ(Call("select_files", "").body, Json::array({"/tmp/a.exe", "/tmp/b.exe"}));
  // Cancelled pickers give an empty list, never null.
  EXPECT_EQ(Call("select_folder", "").body, Json::array());

  // Message boxes are the back end's own (the page never asks for one).
  dialogs_->SetMessageAnswer(platform::kIdYes);
  EXPECT_EQ(api_->window().show_confirm("Title", "Sure?"), true);
  dialogs_->SetMessageAnswer(platform::kIdNo);
  EXPECT_EQ(api_->window().show_confirm("Title", "Sure?"), false);

  // The answer is now neither yes nor no, yet show_alert still gives true: unlike show_confirm,
  // its result does not depend on the button.
  dialogs_->SetMessageAnswer(0);
  for (auto [style, flags] : {std::pair<const char*, unsigned>{"error", 0x10},
                              {"warning", 0x30},
                              {"info", 0x40},
                              {"question", 0x40}}) {
    EXPECT_EQ(api_->window().show_alert("T", "M", style), true);
    EXPECT_EQ(dialogs_->asked().back().flags, flags) << style;
  }
  // Without a style the flags are those of "info", which "question" shares too.
  EXPECT_EQ(api_->window().show_alert("T", "M"), true);
  EXPECT_EQ(dialogs_->asked().back().flags, 0x40u);
  // Pickers are recorded along with message boxes: select_files is 0 and select_folder 1, so 2 is
  // the first show_confirm.
  auto confirm = dialogs_->asked()[2];
  EXPECT_EQ(confirm.title, "Title");
  EXPECT_EQ(confirm.message, "Sure?");
  EXPECT_EQ(confirm.flags, 0x24u);
}

TEST_F(BridgeTest, ExportWritesWhereTheSaveDialogSays) {
  api_->log().Write("INFO", "Exported");
  // No save path has been scripted yet, so the dialog gives nothing and the row answers false
  // without exporting.
  EXPECT_EQ(Call("export_logs", "").body, false);  // cancelled
  std::string target = dir_.Child("out.json");
  dialogs_->SetSavePath({target});
  EXPECT_EQ(Call("export_logs", "[]").body, true);
  // For a save dialog the recorded message is the file name suggested to the user.
  EXPECT_EQ(dialogs_->asked().back().message, "ZUVO_Logs.json");
  Json exported = Json::parse(*platform::ReadFileText(target));
  EXPECT_EQ(exported.back()["action"], "Exported");
}

// Operations the page never calls are not reachable from a page call,
// however well formed the call: they answer 404 and do nothing.
TEST_F(BridgeTest, OperationsThePageDoesNotCallAnswer404) {
  std::string file = dir_.WriteFile("a.exe", "MZ");
  size_t log_size = api_->log().size();
  // The arguments are plausible ones, so that a name added to the table by mistake would get past
  // the lookup and show up as a status other than 404.
  struct Case {
    const char* op;
    Json args;
  } cases[] = {
      {"lock_file", {file, true}},
      {"calc_file_hash", {file}},
      {"write_log", {"WARN", "Forged", "from a page call"}},
      {"close", Json::array()},
      {"restore_from_tray", Json::array()},
      {"show_alert", {"T", "M"}},
      {"show_confirm", {"T", "M"}},
      {"trigger_context_scan", {file}},
      {"load_config", Json::array()},
      {"save_config", Json::array()},
      {"load_logs", Json::array()},
      {"norm_path", {file}},
      {"path_equal", {file, file}},
      {"is_in_whitelist", {file}},
      {"init_whitelist", Json::array()},
      {"sync_driver_whitelist", {file, true}},
      {"safe_scan_engine", {file}},
      {"device_path_to_drive", {file}},
      {"get_exe_info", {1}},
      {"extract_paths_from_cmdline", {file}},
      {"get_process_list_pids", Json::array()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.op, c.args.dump()).status, 404) << c.op;
  }
  // The lock_file and write_log cases would have left a lock or a new entry had they run.
  EXPECT_FALSE(api_->quarantine().IsLocked(file));
  EXPECT_EQ(api_->log().size(), log_size);
}

// update_config sets only the defaults' keys, each with a value of its
// default's type and a sane size; anything else answers 400 with a message
// and changes nothing.
TEST_F(BridgeTest, UpdateConfigRefusesWhatThePageMayNotSet) {
  std::string before = ConfigFile();
  Json deep = Json::array();
  // Deeper than a rule may be, yet within what any request body may hold.
  for (int i = 0; i < 20; ++i) deep = Json::array({deep});
  // Each case breaks a different rule: unknown key, wrong type, length, item count, depth, or host
  // scheme. The two lists are refused even with well-formed values, since they change only through
  // the list operations. The row turns the store's ConfigValueError into a 400; otherwise it would
  // be logged and answered with 500.
  struct Case {
    std::string key;
    Json value;
    const char* says;
  } cases[] = {
      {"no_such_key", true, "no setting named no_such_key"},
      {"process_switch", "yes", "process_switch must be a boolean, not a text"},
      {"size", "1", "size must be an integer"},
      {"theme", std::string(100000, 'x'), "theme is longer than"},
      {"suffix", Json(std::vector<std::string>(10000, ".exe")), "suffix holds more than"},
      {"custom_rule", deep, "too deeply nested"},
      {"white_list", Json::array({Json{{"file", "/"}, {"time", 0}}}), "list operations"},
      {"block_list", Json::array(), "list operations"},
      {"api_host", "http://cloud.example", "https://"},
  };
  for (const Case& c : cases) {
    BridgeReply reply = Call("update_config", Json::array({c.key, c.value}).dump());
    EXPECT_EQ(reply.status, 400) << c.key;
    // value() gives an empty text when there is no error, so a missing message fails the search
    // instead of throwing.
    EXPECT_NE(reply.body.value("error", "").find(c.says), std::string::npos)
        << c.key << ": " << reply.body.dump();
  }
  EXPECT_EQ(ConfigFile(), before);

  // Plain http is accepted for the loopback address, while the same scheme with a remote host was
  // refused above.
  for (const char* host : {"https://cloud.example/v2", "http://127.0.0.1:8080"}) {
    BridgeReply reply = Call("update_config", Json::array({"api_host", host}).dump());
    EXPECT_EQ(reply.status, 200) << host;
    EXPECT_EQ(reply.body, host);
    EXPECT_EQ(Json::parse(ConfigFile())["api_host"], host);
  }
}

TEST_F(BridgeTest, DropEventReachesThePageWithFullPathsOnly) {
  // The middle item has a name but no path. DroppedPaths keeps its place as nothing, and on_drop
  // then leaves it out.
  Json event = {
      {"dataTransfer",
       {{"files",
         Json::array({{{"path", "C:\\a.exe"}}, {{"name", "b.exe"}}, {{"path", "C:\\c.exe"}}})}}}};
  EXPECT_EQ(Call("on_drop", Json::array({event}).dump()).status, 200);
  // The call has to be waited for: the reply to on_drop does not promise that the host has
  // received it yet.
  ASSERT_TRUE(host_->WaitFor("triggerContextScan"));
  // From the outside in: one recorded call, its argument list, and the single argument, which is
  // itself the list of paths.
  EXPECT_EQ(host_->Args("triggerContextScan"),
            std::vector<Json>{Json::array({Json::array({"C:\\a.exe", "C:\\c.exe"})})});
}

TEST_F(BridgeTest, ListOperationsTakeThePagesArguments) {
  std::string file = dir_.WriteFile(JoinPath("files", "a.exe"), "MZ");
  std::string out = dir_.Child("out");
  platform::CreateDirectories(out);
  // The action defaults to "add".
  EXPECT_EQ(Call("manage_named_list", Json::array({"quarantine", Json::array({file})}).dump()).body,
            1);
  EXPECT_TRUE(api_->quarantine().IsLocked(file));
  EXPECT_EQ(Call("extract_list_items", Json::array({Json::array({file}), out}).dump()).body, true);
  EXPECT_EQ(platform::ReadFileText(JoinPath(out, "a.exe")), "MZ");
  // Extraction copies the content out and leaves the quarantined file locked.
  EXPECT_TRUE(api_->quarantine().IsLocked(file));
  // Never into the program's own folders, and never what is not listed.
  std::string own = ParentPath(api_->paths().file_zuvo);
  // Created first, so that the refusal cannot be put down to a missing folder.
  platform::CreateDirectories(own);
  EXPECT_EQ(Call("extract_list_items", Json::array({Json::array({file}), own}).dump()).body, false);
  EXPECT_FALSE(platform::PathExists(JoinPath(own, "a.exe")));
  // The file exists and `out` was accepted before, so only its absence from the lists can make
  // this fail.
  std::string unlisted = dir_.WriteFile(JoinPath("files", "b.exe"), "MZ");
  EXPECT_EQ(Call("extract_list_items", Json::array({Json::array({unlisted}), out}).dump()).body,
            false);
  EXPECT_FALSE(platform::PathExists(JoinPath(out, "b.exe")));
  EXPECT_EQ(Call("remove_list_items", Json::array({"quarantine", Json::array({file})}).dump()).body,
            true);
  EXPECT_FALSE(api_->quarantine().IsLocked(file));
  // A single path may be given as plain text instead of a list.
  EXPECT_EQ(Call("manage_named_list", Json::array({"white_list", file, "add"}).dump()).body, 1);
  EXPECT_TRUE(api_->lists().is_in_whitelist(file));
  EXPECT_EQ(Call("manage_named_list", Json::array({"white_list", file, "remove"}).dump()).body, 1);
  // The row's fallback of 0 does not hide this: argument errors answer 400 before the fallback is
  // considered.
  EXPECT_EQ(Call("manage_named_list", Json::array({5, file}).dump()).status, 400);
  EXPECT_EQ(Call("relock_file", "[]").status, 404);
}

}  // namespace
}  // namespace zuvo

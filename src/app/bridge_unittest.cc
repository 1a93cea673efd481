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
#include "lists/quarantine_locks.h"
#include "platform/filesystem.h"
#include "scan/scan_jobs.h"
#include "scan/verdict_pipeline.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : env_("ALLUSERSPROFILE", dir_.path()) {
    api_ = testing::MakeTestWindowAPI(dir_.Child("bin"));
    auto dialogs = std::make_unique<testing::ScriptedDialogs>();
    dialogs_ = dialogs.get();
    host_ = std::make_unique<testing::RecordingHost>(std::move(dialogs));
    api_->SetWindowHost(host_.get());
    bridge_ = std::make_unique<Bridge>(*api_);
  }
  ~BridgeTest() override { api_->close(); }

  BridgeReply Call(std::string_view op, std::string_view body) { return bridge_->Call(op, body); }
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
    EXPECT_NE(row.name.front(), '_') << row.name;
    EXPECT_TRUE(seen.insert(row.name).second) << "twice: " << row.name;
    EXPECT_LE(row.min_args, row.max_args) << row.name;
  }
  for (const char* name : {"update_config", "get_config", "get_logs", "clear_logs", "export_logs",
                           "init_ui_ready", "select_files", "show_confirm", "close"}) {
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
  EXPECT_EQ(Json::parse(ConfigFile())["sensitive_switch"], true);

  // An empty body is a call without arguments.
  reply = Call("get_config", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["sensitive_switch"], true);

  // Nothing given back reads as null.
  reply = Call("init_ui_ready", "[]");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.is_null());
}

TEST_F(BridgeTest, RefusedCallsDoNotRunTheOperation) {
  std::string before = ConfigFile();
  size_t log_size = api_->log().size();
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
      {"write_log", R"(["INFO", "x", null, "12"])", 400,
       "argument 4 of write_log must be a whole number"},
      {"show_alert", R"(["t"])", 400, "takes 2 to 3 arguments, got 1"},
      {"_loc", "[]", 404, "no operation named _loc"},
      {"_reg_read", "[]", 404, "no operation"},
      {"init_variables", "[]", 404, "no operation"},
      {"no_such_thing", "[]", 404, "no operation"},
      {"", "[]", 404, "no operation"},
  };
  for (const Case& c : cases) {
    BridgeReply reply = Call(c.op, c.body);
    EXPECT_EQ(reply.status, c.status) << c.op << " " << c.body;
    ASSERT_TRUE(reply.body.contains("error")) << c.op;
    EXPECT_NE(reply.body["error"].get<std::string>().find(c.says), std::string::npos)
        << c.op << ": " << reply.body["error"];
  }
  EXPECT_EQ(ConfigFile(), before);
  EXPECT_EQ(api_->log().size(), log_size);
}

TEST_F(BridgeTest, OptionalArgumentsMayBeLeftOutOrNull) {
  Call("write_log", R"(["INFO", "A"])");
  Call("write_log", R"(["WARN", "B", "why", null, 42, null, "C:/x.exe", null, true, false])");
  Json logs = Call("get_logs", "").body;
  ASSERT_GE(logs.size(), 2u);
  Json b = logs[logs.size() - 1];
  EXPECT_EQ(b["action"], "B");
  EXPECT_EQ(b["detail"], "why");
  EXPECT_EQ(b["pid"], 42);
  EXPECT_TRUE(b["code"].is_null());
  EXPECT_EQ(b["source"], "C:/x.exe");
  EXPECT_EQ(b["operate"], true);
  EXPECT_EQ(b["success"], false);
  EXPECT_EQ(logs[logs.size() - 2]["success"], true);

  // clear_logs with a list of ids, then with nothing at all.
  std::string id = b["id"];
  EXPECT_EQ(Call("clear_logs", Json::array({Json::array({id})}).dump()).status, 200);
  EXPECT_EQ(Call("get_logs", "").body.size(), logs.size() - 1);
  EXPECT_EQ(Call("clear_logs", "").status, 200);
  EXPECT_TRUE(Call("get_logs", "").body.empty());
}

TEST_F(BridgeTest, DialogsGoThroughTheHost) {
  dialogs_->SetFiles({"/tmp/a.exe", "/tmp/b.exe"});
  EXPECT_EQ(Call("select_files", "").body, Json::array({"/tmp/a.exe", "/tmp/b.exe"}));
  // Cancelled pickers give an empty list, never null.
  EXPECT_EQ(Call("select_folder", "").body, Json::array());

  dialogs_->SetMessageAnswer(platform::kIdYes);
  EXPECT_EQ(Call("show_confirm", R"(["Title", "Sure?"])").body, true);
  dialogs_->SetMessageAnswer(platform::kIdNo);
  EXPECT_EQ(Call("show_confirm", R"(["Title", "Sure?"])").body, false);

  dialogs_->SetMessageAnswer(0);
  for (auto [style, flags] : {std::pair<const char*, unsigned>{"error", 0x10},
                              {"warning", 0x30},
                              {"info", 0x40},
                              {"question", 0x40}}) {
    EXPECT_EQ(Call("show_alert", Json::array({"T", "M", style}).dump()).body, true);
    EXPECT_EQ(dialogs_->asked().back().flags, flags) << style;
  }
  EXPECT_EQ(Call("show_alert", R"(["T", "M"])").body, true);
  EXPECT_EQ(dialogs_->asked().back().flags, 0x40u);
  auto confirm = dialogs_->asked()[2];
  EXPECT_EQ(confirm.title, "Title");
  EXPECT_EQ(confirm.message, "Sure?");
  EXPECT_EQ(confirm.flags, 0x24u);
}

TEST_F(BridgeTest, ExportWritesWhereTheSaveDialogSays) {
  api_->log().Write("INFO", "Exported");
  EXPECT_EQ(Call("export_logs", "").body, false);  // cancelled
  std::string target = dir_.Child("out.json");
  dialogs_->SetSavePath({target});
  EXPECT_EQ(Call("export_logs", "[]").body, true);
  EXPECT_EQ(dialogs_->asked().back().message, "ZUVO_Logs.json");
  Json exported = Json::parse(*platform::ReadFileText(target));
  EXPECT_EQ(exported.back()["action"], "Exported");
}

TEST_F(BridgeTest, HelpersKeepTheirOwnRules) {
  std::string file = dir_.WriteFile("empty.bin", "");
  Json hash = Call("calc_file_hash", Json::array({file}).dump()).body;
  ASSERT_TRUE(hash.is_string());
  EXPECT_EQ(hash.get<std::string>().substr(0, 8), "e3b0c442");
  EXPECT_TRUE(Call("calc_file_hash", Json::array({dir_.Child("missing")}).dump()).body.is_null());
  EXPECT_EQ(Call("norm_path", Json::array({file}).dump()).body, file);
  EXPECT_TRUE(Call("norm_path", Json::array({dir_.Child("missing")}).dump()).body.is_null());
  EXPECT_EQ(Call("norm_path", "[5]").body, 5);
  EXPECT_EQ(Call("path_equal", Json::array({file, file}).dump()).body, true);
}

TEST_F(BridgeTest, DropEventReachesThePageWithFullPathsOnly) {
  Json event = {
      {"dataTransfer",
       {{"files",
         Json::array({{{"path", "C:\\a.exe"}}, {{"name", "b.exe"}}, {{"path", "C:\\c.exe"}}})}}}};
  EXPECT_EQ(Call("on_drop", Json::array({event}).dump()).status, 200);
  ASSERT_TRUE(host_->WaitFor("triggerContextScan"));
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
  EXPECT_TRUE(api_->quarantine().IsLocked(file));
  EXPECT_EQ(Call("lock_file", Json::array({file, false}).dump()).status, 200);
  EXPECT_FALSE(api_->quarantine().IsLocked(file));
  EXPECT_EQ(Call("remove_list_items", Json::array({"quarantine", Json::array({file})}).dump()).body,
            true);
  EXPECT_EQ(Call("manage_named_list", Json::array({"white_list", file, "add"}).dump()).body, 1);
  EXPECT_EQ(Call("is_in_whitelist", Json::array({file}).dump()).body, true);
  EXPECT_EQ(Call("manage_named_list", Json::array({"white_list", file, "remove"}).dump()).body, 1);
  EXPECT_EQ(Call("manage_named_list", Json::array({5, file}).dump()).status, 400);
  EXPECT_EQ(Call("relock_file", "[]").status, 404);
}

}  // namespace
}  // namespace zuvo

/*
 * Tests the update check from the comparison of versions up to the dialogs the tray shows. The
 * plain functions get tables of cases and PE files built on the spot. The rest talks to a server
 * inside the test process, whose handlers give out the answers a test has stored beforehand. The
 * window is the real one on a recording host with scripted dialogs: a test sets the user's reply
 * first, runs the flow, and then reads back what was asked.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/main_window.h"
#include "app/testing/test_window_api.h"
#include "core/config_store.h"
#include "tests/support/built_catalogue.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "engine/pe/testing/pe_builder.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_https_server.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;

TEST(CompareVersionsTest, NumbersDecideLeftToRight) {
  // Read each row as "a is the same as b or later". "3.6.1-beta2" becomes {3, 6, 1, 2} and so
  // comes after 3.6.1, "latest" has no numbers and comes before any version that has some, and in
  // "vv3" the second v is skipped like any other separator.
  struct Case {
    const char* a;
    const char* b;
    bool same_or_later;
  } cases[] = {
      {"3.6.1", "3.6.1", true},
      {"3.6.1", "V3.6.1", true},
      {"v 3.6.1", "3.6.1", true},
      {"3.6.1", "V3.6.2", false},
      {"3.6.2", "3.6.10", false},
      {"3.10", "3.9.9", true},
      {"3.6.1", "3.6.1.0", false},
      {"3.6.1.0", "3.6.1", true},
      {"3.6.1", "3.6.0", true},
      {"3.6.1", "3.6.1-beta2", false},
      {"3.6.1", "latest", true},
      {"latest", "3.6.1", false},
      {"", "", true},
      {"vv3", "3", true},
      {"x3.6.1", "3.6.1", true},
      {"3.6.1", "99999999999999999999999.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.same_or_later) << c.a << " vs " << c.b;
  }
}

TEST(FileVersionTest, ReadsTheFirstFileVersionOrGivesZeros) {
  testing::TempDir dir;
  engine::pe::testing::PeBuilder b;
  std::string version = engine::pe::testing::VersionResource(
      std::nullopt,
      {{{u"ProductName", u"Zuvo"}}, {{u"FileVersion", u" 3.6.1.7 "}}, {{u"FileVersion", u"9.9"}}});
  // The address 0x1000 appears in the resource data, the section and the directory entry. Data
  // addresses inside a resource section count from the start of the image, so all three must agree
  // or the version is not found.
  std::string rs = engine::pe::testing::ResourceSection(0x1000, {{16, 1, 1033, version}});
  b.sections.push_back({".rsrc", 0x1000, 0, rs, 0x40000040});
  b.SetDirectory(2, 0x1000, static_cast<uint32_t>(rs.size()));
  EXPECT_EQ(get_file_version(dir.WriteFile("versioned.exe", b.Build())), "3.6.1.7");

  // The zeros are reached by a different step each time: a PE file without resources, a file that
  // does not parse as PE, and a file that cannot be opened.
  engine::pe::testing::PeBuilder bare;
  EXPECT_EQ(get_file_version(dir.WriteFile("bare.exe", bare.Build())), "0.0.0.0");
  EXPECT_EQ(get_file_version(dir.WriteFile("text.exe", "not a PE file")), "0.0.0.0");
  EXPECT_EQ(get_file_version(dir.Child("missing.exe")), "0.0.0.0");
}

// The release service, as the test service plays it: each path answers
// with one body.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() {
    auto& s = server_.server();
    // A name without a stored answer gets a 404 whose body is still a JSON object. The check
    // ignores the status, so it has to fail on the missing release name instead.
    s.Get(R"(/answer/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test's own thread stores answers and reads
      // headers, so both sides take this mutex.
      std::lock_guard lock(mutex_);
      headers_ = req.headers;
      auto found = answers_.find(req.matches[1]);
      if (found == answers_.end()) {
        res.status = 404;
        res.set_content(R"({"message": "Not Found", "status": "404"})", "application/json");
        return;
      }
      res.status = found->second.first;
      res.set_content(found->second.second, "application/json");
    });
    // Holds its reply back until the fixture is torn down, or for 10 seconds at most, so that a
    // check with a short timeout gives up first.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 10s, [this] { return release_; });
      res.set_content(R"({"tag_name": "v9"})", "application/json");
    });
    server_.Start();
    config_.Load();
    config_.SetCatalogue(testing::BuiltCatalogue());
    window_.SetHost(&host_);
  }
  ~UpdateCheckTest() override {
    {
      // Lets a "/slow" handler that is still waiting go on at once instead of sitting out its 10
      // seconds.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    window_.SetHost(nullptr);
  }

  void Answer(const std::string& name, const std::string& body, int status = 200) {
    std::lock_guard lock(mutex_);
    answers_[name] = {status, body};
  }
  // The address goes into the shared configuration and not into the returned object, which reads
  // it only when it checks. A later call therefore redirects earlier objects too, so each check is
  // run before the next one is made.
  UpdateCheck Check(const std::string& path, std::chrono::milliseconds timeout = 10s) {
    config_.Put("update_url", server_.base_url() + path);
    return UpdateCheck({config_, window_,
                        [this](const std::string& url) {
                          // Only notes the address and reports success; no browser is started.
                          opened_.push_back(url);
                          return true;
                        },
                        server_.tls() ? server_.ca_file() : "", timeout});
  }
  std::vector<testing::ScriptedDialogs::Asked> Asked() { return dialogs_->asked(); }

  testing::TempDir dir_;
  EventLog log_{JoinPath(dir_.path(), "Report.json")};
  ConfigStore config_{log_, JoinPath(dir_.path(), "Config.json")};
  // The host on the next line takes ownership, and this pointer stays behind to script and read
  // the dialogs. It has to be declared before host_, because members are initialised in the order
  // of declaration.
  testing::ScriptedDialogs* dialogs_ = new testing::ScriptedDialogs();
  testing::RecordingHost host_{std::unique_ptr<platform::Dialogs>(dialogs_)};
  MainWindow window_{log_};
  testing::TestHttpsServer server_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  // The headers of the latest request to an "/answer/" path; each request replaces them.
  httplib::Headers headers_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<std::string> opened_;
};

TEST_F(UpdateCheckTest, ReleasesAreComparedWithTheConfiguredVersion) {
  // The "name" here must lose to the tag. In "named" below the tag is empty, so the name is used,
  // with its blanks trimmed.
  Answer("newer", R"({"tag_name": "V3.6.2", "name": "x", "html_url": "https://r.example/3.6.2"})");
  Answer("same", R"({"tag_name": "V3.6.1", "html_url": "https://r.example/3.6.1"})");
  Answer("longer", R"({"tag_name": "3.6.1.0"})");
  Answer("older", R"({"tag_name": "3.6.0"})");
  // The "prerelease" field is not looked at: 3.7.0 is above 3.6.1, and that alone makes it an
  // update.
  Answer("pre", R"({"tag_name": "v3.7.0-beta1", "prerelease": true})");
  Answer("word", R"({"tag_name": "latest"})");
  Answer("named", R"({"tag_name": "", "name": "  3.8  "})");
  // An empty url means that the row does not check it. "longer" has no page of its own, so it gets
  // the address asked, which does not end in "/latest" and stays whole.
  struct Case {
    const char* path;
    bool has_update;
    const char* latest;
    std::string url;
  } cases[] = {
      {"newer", true, "V3.6.2", "https://r.example/3.6.2"},
      {"same", false, "V3.6.1", "https://r.example/3.6.1"},
      {"longer", true, "3.6.1.0", server_.base_url() + "/answer/longer"},
      {"older", false, "3.6.0", ""},
      {"pre", true, "v3.7.0-beta1", ""},
      {"word", false, "latest", ""},
      {"named", true, "3.8", ""},
  };
  for (const Case& c : cases) {
    Json result = Check(std::string("/answer/") + c.path).check_update();
    ASSERT_FALSE(result.contains("error")) << c.path << ": " << result.dump();
    EXPECT_EQ(result["has_update"], c.has_update) << c.path;
    EXPECT_EQ(result["latest"], c.latest) << c.path;
    // No version is stored by this test, so 3.6.1 is what the configuration holds from the start.
    EXPECT_EQ(result["current"], "3.6.1") << c.path;
    if (!c.url.empty()) {
      EXPECT_EQ(result["url"], c.url) << c.path;
    }
  }
  std::lock_guard lock(mutex_);
  auto header = [&](const char* name) {
    auto found = headers_.find(name);
    return found == headers_.end() ? std::string() : found->second;
  };
  EXPECT_EQ(header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(header("User-Agent"), "ZUVO");
}

TEST_F(UpdateCheckTest, NoUsableAnswerIsAnError) {
  // Each answer fails for its own reason: a page address but no release name, a body that is not
  // JSON, and JSON that is not an object. The 403 plays no part, as the status is not looked at.
  Answer("empty", R"({"tag_name": "", "name": null, "html_url": "https://r.example"})");
  Answer("text", "<html>rate limited</html>", 403);
  Answer("list", R"(["v9"])");
  for (const char* path : {"/answer/missing", "/answer/empty", "/answer/text", "/answer/list"}) {
    EXPECT_EQ(Check(path).check_update(), Json({{"error", true}})) << path;
  }
  // Nothing listening, and an answer that does not come in time.
  EXPECT_EQ(Check("/slow", 300ms).check_update(), Json({{"error", true}}));
  // Stored directly, because Check would put the test server's address in front of it.
  config_.Put("update_url", "https://127.0.0.1:1/releases/latest");
  // A null open_url will do here, since check_update never opens a page.
  EXPECT_EQ(UpdateCheck({config_, window_, nullptr}).check_update(), Json({{"error", true}}));
}

TEST(ReleasesPageTest, TheLatestQueryLeadsToTheListOfReleases) {
  EXPECT_EQ(ReleasesPage("https://updates.zuvo-security.example/releases/latest"),
            "https://updates.zuvo-security.example/releases");
  EXPECT_EQ(ReleasesPage("https://x.example/releases/latest/"), "https://x.example/releases");
  EXPECT_EQ(ReleasesPage("https://x.example/feed"), "https://x.example/feed");
}

// What the tray's item shows: the check's outcome in the configured
// language, and the release page when the user agrees.
TEST_F(UpdateCheckTest, TheTrayFlowShowsWhatItFoundAndOpensTheReleasePage) {
  Answer("newer", R"({"tag_name": "V3.6.2", "html_url": "https://r.example/3.6.2"})");
  Answer("older", R"({"tag_name": "3.6.0"})");
  config_.Put("language", "english_switch");

  // The reply must be scripted before the flow runs, as RunTrayFlow asks on this very thread.
  dialogs_->SetMessageAnswer(platform::kIdYes);
  Check("/answer/newer").RunTrayFlow();
  dialogs_->SetMessageAnswer(platform::kIdNo);
  Check("/answer/newer").RunTrayFlow();
  Check("/answer/older").RunTrayFlow();
  Check("/answer/missing").RunTrayFlow();
  config_.Put("language", "french_switch");
  Check("/answer/missing").RunTrayFlow();

  auto asked = Asked();
  // One dialog for each run, in order: the question answered yes, the question answered no, the
  // latest version, and the failure in English and in French.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0].title, "ZUVO Security");
  EXPECT_EQ(asked[0].message, "New version found V3.6.2\n(3.6.1 -> V3.6.2)");
  EXPECT_EQ(asked[0].flags, platform::kMbYesNoQuestion);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://r.example/3.6.2"}));  // once: yes only
  EXPECT_EQ(asked[2].title, "ZUVO Security");
  EXPECT_EQ(asked[2].message, "You have the latest version 3.6.1");
  EXPECT_EQ(asked[2].flags, platform::kMbIconInformation);
  EXPECT_EQ(asked[3].title, "Error");
  EXPECT_EQ(asked[3].message, "Update check failed");
  EXPECT_EQ(asked[3].flags, platform::kMbIconError);
  EXPECT_EQ(asked[4].title, "Erreur");
  EXPECT_EQ(asked[4].message, "Échec de la vérification des mises à jour");
}

// From the tray the check runs on a thread of its own.
TEST_F(UpdateCheckTest, TheTrayItemReturnsAtOnce) {
  Answer("older", R"({"tag_name": "3.6.0"})");
  // Kept in a variable because the check's thread works on this object after the call has
  // returned.
  UpdateCheck check = Check("/answer/older");
  check.tray_check_update();
  // Joins the check's thread, so its dialog has been recorded by the time the list is read.
  // Without this the count could still be 0.
  check.Stop();
  ASSERT_EQ(Asked().size(), 1u);
  EXPECT_EQ(Asked()[0].message, "You have the latest version 3.6.1");
}

}  // namespace
}  // namespace zuvo

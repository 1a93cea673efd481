#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/test_https_server.h"

namespace zuvo::platform {
namespace {

using namespace std::chrono_literals;

TEST(ParseHttpUrlTest, AcceptsHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
  struct Case {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"https://cloud.zuvo.example", true, true, "cloud.zuvo.example", 443, "/"},
      {"HTTPS://Host:8443/api/x?y=1#frag", true, true, "Host", 8443, "/api/x?y=1"},
      {"https://host?q", true, true, "host", 443, "/?q"},
      {"http://127.0.0.1:8080/a", true, false, "127.0.0.1", 8080, "/a"},
      {"http://localhost/a", true, false, "localhost", 80, "/a"},
      {"http://[::1]:9/a", true, false, "::1", 9, "/a"},
      {"https://[2001:db8::1]/", true, true, "2001:db8::1", 443, "/"},
      {"http://cloud.zuvo.example/api", false},
      {"http://127.0.0.1.example/", false},
      {"http://10.0.0.1/", false},
      {"ftp://host/", false},
      {"host/path", false},
      {"https://user:secret@host/", false},
      {"https://host/a b", false},
      {"https://host/a\r\nX-Evil: 1", false},
      {"https://host:0/", false},
      {"https://host:65536/", false},
      {"https://host:/", false},
      {"https://host:12a/", false},
      {"https:///path", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    auto url = ParseHttpUrl(c.url, &error);
    ASSERT_EQ(url.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(url->secure, c.secure);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    auto& s = server_.server();
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content(req.get_header_value("X-API-Key") + "|" + req.get_header_value("User-Agent") +
                          "|" + req.get_header_value("X-Extra"),
                      "text/plain");
    });
    s.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      if (!req.has_file("file")) {
        res.status = 400;
        return;
      }
      auto file = req.get_file_value("file");
      res.set_content(file.filename + "|" + std::to_string(file.content.size()) + "|" +
                          (file.content == form_content_ ? "same" : "different"),
                      "text/plain");
    });
    s.Post("/empty", [this](const httplib::Request& req, httplib::Response& res) {
      Record(req);
      res.set_content("length " + std::to_string(req.body.size()), "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/moved",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, 10s, [this] { return release_; });
      res.set_content("late", "text/plain");
    });
    server_.Start();
  }

  void Record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    ports_.push_back(req.remote_port);
  }

  HttpSessionOptions Options() const {
    HttpSessionOptions options;
    options.default_headers = {{"X-API-Key", kSecret}, {"User-Agent", "ZUVO-Engine/1.1"}};
    options.trusted_ca_file = server_.ca_file();
    return options;
  }

  std::string Url(const std::string& path) const { return server_.base_url() + path; }

  static constexpr char kSecret[] = "Secret-Key-Value-0123456789";
  std::string form_content_ = std::string("MZ\0\r\n--x\r\n\xff", 10) + std::string(70000, 'a');
  testing::TestHttpsServer server_;
  std::mutex mutex_;
  std::vector<int> ports_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST_F(HttpClientTest, SendsDefaultAndExtraHeadersAndGivesEveryStatus) {
  HttpSession session(Options());
  std::string error;
  auto r = session.Send({"GET", Url("/echo"), {{"X-Extra", "1"}}}, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::string(kSecret) + "|ZUVO-Engine/1.1|1");

  r = session.Send({"GET", Url("/missing")}, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not here");

  // A redirect is an answer of its own, never followed with the key.
  r = session.Send({"GET", Url("/moved")}, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->status, 302);
}

TEST_F(HttpClientTest, UploadsMultipartContentIntactAndPostsEmptyBodies) {
  HttpSession session(Options());
  std::string error;
  auto r = session.Send({"POST", Url("/form"), {}, {{"file", "sample tool.exe", form_content_}}},
                        &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "sample tool.exe|" + std::to_string(form_content_.size()) + "|same");

  r = session.Send({"POST", Url("/empty")}, &error);
  ASSERT_TRUE(r) << error;
  EXPECT_EQ(r->body, "length 0");
}

TEST_F(HttpClientTest, KeepsTheConnectionOfOneSession) {
  HttpSession first(Options());
  HttpSession second(Options());
  ASSERT_TRUE(first.Send({"GET", Url("/echo")}));
  ASSERT_TRUE(first.Send({"GET", Url("/echo")}));
  ASSERT_TRUE(second.Send({"GET", Url("/echo")}));
  std::lock_guard lock(mutex_);
  ASSERT_EQ(ports_.size(), 3u);
  EXPECT_EQ(ports_[0], ports_[1]);
#ifndef _WIN32
  // WinHTTP under Wine hands an idle pooled connection to any session of the
  // process; libcurl keeps connections per session.
  EXPECT_NE(ports_[0], ports_[2]);
#endif
}

TEST_F(HttpClientTest, RefusesMalformedHeadersBeforeSending) {
  HttpSession session(Options());
  std::string error;
  EXPECT_FALSE(session.Send({"GET", Url("/echo"), {{"X-Extra", "1\r\nX-Evil: 2"}}}, &error));
  EXPECT_FALSE(session.Send({"GET", Url("/echo"), {{"Bad Name", "1"}}}, &error));
  EXPECT_FALSE(session.Send({"DELETE", Url("/echo")}, &error));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(ports_.empty());
}

TEST_F(HttpClientTest, GivesUpWhenNoDataComesWithinTheReadTimeout) {
  HttpSessionOptions options = Options();
  options.read_timeout = 1s;
  HttpSession session(options);
  std::string error;
  EXPECT_FALSE(session.Send({"GET", Url("/slow")}, &error));
  EXPECT_FALSE(error.empty());
  std::lock_guard lock(mutex_);
  release_ = true;
  released_.notify_all();
}

TEST_F(HttpClientTest, RefusesACertificateItDoesNotTrust) {
  if (!server_.tls()) GTEST_SKIP() << "the test server has no TLS in this build";
  HttpSessionOptions system_store = Options();
  system_store.trusted_ca_file.clear();
  HttpSessionOptions other_authority = Options();
  other_authority.trusted_ca_file = server_.other_ca_file();
  for (const auto& options : {system_store, other_authority}) {
    HttpSession session(options);
    std::string error;
    EXPECT_FALSE(session.Send({"GET", Url("/echo")}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(kSecret), std::string::npos);
  }
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(ports_.empty());
}

TEST(HttpClientRefusalTest, NeverSendsPlainHttpOffTheMachine) {
  HttpSession session(HttpSessionOptions{});
  std::string error;
  EXPECT_FALSE(session.Send({"GET", "http://cloud.zuvo.example/api"}, &error));
  EXPECT_NE(error.find("loopback"), std::string::npos);
}

}  // namespace
}  // namespace zuvo::platform

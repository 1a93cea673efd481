/*
 * Runs the interface server over real loopback connections and checks what a client gets back:
 * files, token and Host refusals, operation calls, the event stream, and its limits on slow or
 * oversized requests. Most tests share a fixture that builds a temporary folder tree, a window API
 * with scripted dialogs, a bridge and a started server, and takes them down in a fixed order.
 * Ordinary requests go through the library's client. Tests that need broken, unfinished or
 * trickled requests write the bytes to a socket themselves. Several tests run a second thread and
 * wait for a visible state before going on, because the outcome depends on that order.
 */
#include "app/interface_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include <httplib.h>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "app/bridge.h"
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
#include "platform/path_rules.h"
#include "scan/scan_jobs.h"
#include "scan/verdict_pipeline.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

namespace fs = std::filesystem;

constexpr char kIndex[] = "<!doctype html><title>ZUVO</title>INDEX";
// Written beside the served folder, not in it. The path tests search bodies for this text, so a
// leak shows whatever the status says.
constexpr char kSecret[] = "SECRET-OUTSIDE-THE-ROOT";
// The brackets balance, so the text is well-formed JSON and can be refused for its depth alone.
const std::string kDeep = std::string(30000, '[') + std::string(30000, ']');

// A client connection that sends exactly what it is given (both systems).
class RawConnection {
 public:
#if defined(_WIN32)
  using Socket = SOCKET;
#else
  using Socket = int;
#endif
  // A failed connect is kept in connected_ instead of being thrown, so the test can assert on it
  // with its own message.
  explicit RawConnection(int port) {
    sock_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
#if defined(_WIN32)
    // Winsock takes this time-out as a DWORD in milliseconds, other systems as a timeval in
    // seconds and microseconds; both are 20 s.
    DWORD timeout = 20000;
#else
    timeval timeout{20, 0};
#endif
    // The limit applies to each recv, so a server that never closes ends ReadToEnd after 20 s of
    // silence and cannot hang the test.
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
  }
  ~RawConnection() {
#if defined(_WIN32)
    closesocket(sock_);
#else
    close(sock_);
#endif
  }
  // The destructor closes the socket, so a copy would close the same descriptor twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const {
    return connected_;
  }
  // One send may take only part of the data, so this loops until the rest is gone. True means the
  // system accepted the bytes, not that the server has read them; false is how the tests notice
  // that the server closed the connection.
  bool Send(std::string_view data) {
    while (!data.empty()) {
#if defined(MSG_NOSIGNAL)
      // A server that closed on us is a failed send here, not a signal.
      constexpr int kFlags = MSG_NOSIGNAL;
#else
      constexpr int kFlags = 0;
#endif
      // Winsock takes the length as an int, so each piece is capped at 64 KiB before the cast.
      int n = send(sock_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 16)),
                   kFlags);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes the connection (or 20 s pass).
  std::string ReadToEnd() {
    std::string answer;
    char buffer[4096];
    // Zero is an orderly close and a negative value an error or the time-out; both end the loop,
    // and whatever arrived before is still returned.
    for (int n; (n = recv(sock_, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
    return answer;
  }

 private:
  Socket sock_;
  bool connected_ = false;
};

// ASSERT_TRUE returns from the function it stands in, which must therefore return void, and here
// it leaves just this helper. Callers that go on to use `res` assert on it themselves.
void ExpectNoCacheHeaders(const httplib::Result& res, const std::string& what) {
  ASSERT_TRUE(res) << what;
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache, no-store, must-revalidate") << what;
  EXPECT_EQ(res->get_header_value("Expires"), "0") << what;
  EXPECT_EQ(res->get_header_value("Pragma"), "no-cache") << what;
  for (const auto& [name, value] : res->headers) {
    EXPECT_EQ(platform::AsciiLower(name).rfind("access-control-", 0), std::string::npos)
        << what << ": " << name;
  }
}

// googletest builds a new fixture for each test, so every test has its own folder, port and token
// and can change the configuration without affecting the others.
class InterfaceServerTest : public ::testing::Test {
 protected:
  // env_ takes a path from dir_, which works because dir_ is declared first and so already exists.
  InterfaceServerTest() : env_("ALLUSERSPROFILE", dir_.Child("data")) {
    root_ = dir_.Child("Interface");
    dir_.WriteFile("Interface/templates/index.html", kIndex);
    dir_.WriteFile("Interface/static/js/app.js", "export const x = 1;\n");
    dir_.WriteFile("secret.txt", kSecret);
    // Links inside the root that lead out of it.
    std::error_code ec;
    // The error_code overloads do not throw: where the system refuses to make links, the fixture
    // still comes up and the path test can leave its link cases out by links_.
    fs::create_symlink(platform::ToFsPath(dir_.Child("secret.txt")),
                       platform::ToFsPath(JoinPath(root_, "leak.txt")), ec);
    fs::create_directory_symlink(platform::ToFsPath(dir_.path()),
                                 platform::ToFsPath(JoinPath(root_, "up")), ec);
    links_ = !ec;

    api_ = testing::MakeTestWindowAPI(dir_.Child("bin"));
    auto dialogs = std::make_unique<testing::ScriptedDialogs>();
    // The plain pointer is taken before ownership moves into the host, so tests can still script
    // the dialogs. It owns nothing and must not be used once the host is gone.
    dialogs_ = dialogs.get();
    host_ = std::make_unique<platform::HeadlessWindowHost>(std::move(dialogs));
    api_->SetWindowHost(host_.get());
    bridge_ = std::make_unique<Bridge>(*api_);

    server_ = std::make_unique<InterfaceServer>(root_);
    auto port = server_->Start();
    // A constructor cannot use the fatal ASSERT macros, so a failed start is recorded here and
    // port_ becomes 0, which makes the requests fail afterwards.
    EXPECT_TRUE(port.has_value());
    port_ = port.value_or(0);
    server_->SetBridge(bridge_.get());
  }

  // Stop() waits for the calls still being served, so no operation is running in api_ when it is
  // closed. The server's own destructor calls Stop() again, which returns at once because its
  // thread has been joined.
  ~InterfaceServerTest() override {
    server_->Stop();
    api_->close();
  }

  // URL encoding is off so that paths such as "/%2e%2e/secret.txt" reach the server exactly as the
  // test wrote them. The 10 s read time-out turns a missing answer into an empty result.
  std::unique_ptr<httplib::Client> Client() {
    auto cli = std::make_unique<httplib::Client>("127.0.0.1", port_);
    cli->set_url_encode(false);
    cli->set_read_timeout(10, 0);
    return cli;
  }

  // Returned by value, so a test can add a Host or Origin to its own copy.
  httplib::Headers WithToken() const { return {{kTokenHeader, server_->token()}}; }

  // Empty headers mean "with the token". A test that wants a call without one must pass some other
  // header, as the token test does with X-Other.
  httplib::Result Post(const std::string& op, const std::string& body,
                       httplib::Headers headers = {}) {
    if (headers.empty()) headers = WithToken();
    return Client()->Post(("/api/" + op).c_str(), headers, body, "application/json");
  }

  // Members are destroyed in reverse order: server_ goes before the bridge_ it calls, bridge_
  // before the api_ it was built on, and the folder last. Keep that order when adding members.
  testing::TempDir dir_;
  testing::ScopedEnv env_;
  std::string root_;
  bool links_ = false;
  std::unique_ptr<WindowAPI> api_;
  testing::ScriptedDialogs* dialogs_ = nullptr;
  std::unique_ptr<platform::HeadlessWindowHost> host_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<InterfaceServer> server_;
  int port_ = 0;
};

TEST_F(InterfaceServerTest, RootIsTheIndexPageAndEveryResponseForbidsCaching) {
  auto cli = Client();
  auto root = cli->Get("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, kIndex);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/html; charset=utf-8");
  ExpectNoCacheHeaders(root, "/");
  // The page runs only its own files: nothing it receives is run as code.
  std::string policy = root->get_header_value("Content-Security-Policy");
  // The closing semicolon matters: it matches only if 'self' is the last source in the script
  // list, so another source added after it fails the test.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;

  auto script = cli->Get("/static/js/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // "/?page=1" is here because the index page is served for the request target "/" alone. With a
  // query the target differs, so the path "/" is looked up as a file and gives 404, as the folders
  // do.
  for (const char* path : {"/missing.html", "/?page=1", "/templates", "/templates/", "/static"}) {
    auto res = cli->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    ExpectNoCacheHeaders(res, path);
  }
  // The library answers HEAD from the GET handlers, so the same route and headers apply.
  auto head = cli->Head("/");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  ExpectNoCacheHeaders(head, "HEAD /");
}

TEST_F(InterfaceServerTest, NothingOutsideTheRootIsServed) {
  // Each entry spells a path out of the root, or an inexact name for a file in it: %2e is a dot,
  // %2f a slash, %5c a backslash and %00 a zero byte. The substr(1) drops the leading slash of the
  // absolute path so that %2f can take its place. The trailing dot and space matter because
  // Windows drops them from file names, which would make them second names for the index page.
  std::vector<std::string> attempts = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/static/..%2f..%2fsecret.txt",
      "/static/%2e%2e/%2e%2e/secret.txt",
      "/..%5csecret.txt",
      "/static%5c..%5c..%5csecret.txt",
      "/templates/index.html%00.js",
      "//" + dir_.Child("secret.txt"),
      "/" + dir_.Child("secret.txt"),
      "/%2f" + dir_.Child("secret.txt").substr(1),
      "/C:/Windows/win.ini",
      "/templates/index.html.",
      "/templates/index.html%20",
      "/./templates/index.html",
  };
  // These two paths look harmless as text; following the link is what shows that they lead
  // outside.
  if (links_) {
    attempts.push_back("/leak.txt");
    attempts.push_back("/up/secret.txt");
  }
  auto cli = Client();
  for (const std::string& path : attempts) {
    auto res = cli->Get(path.c_str());
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body.find(kSecret), std::string::npos) << path;
    ExpectNoCacheHeaders(res, path);
  }
}

TEST_F(InterfaceServerTest, ApiNeedsThisStartsToken) {
  EXPECT_GE(server_->token().size(), 32u);  // at least 128 bits in hexadecimal
  EXPECT_NE(server_->token(), MakePageToken());
  // Changing just the last digit keeps the length and every earlier character, so a comparison
  // that stopped early would accept this token. The shortened token in the list below covers the
  // length check.
  std::string wrong = server_->token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const httplib::Headers& headers :
       {httplib::Headers{{"X-Other", "1"}}, httplib::Headers{{kTokenHeader, wrong}},
        httplib::Headers{{kTokenHeader, server_->token().substr(1)}}}) {
    auto res = Post("get_config", "[]", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    ExpectNoCacheHeaders(res, "403");
  }
  // The token in a query string only counts for the event stream.
  auto query = Client()->Post(("/api/get_config?token=" + server_->token()).c_str(), "[]",
                              "application/json");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 403);
  // The refusal comes before the event route runs. Were the token accepted, this call would
  // receive an open stream instead of a finished answer.
  auto events = Client()->Get("/api/events?token=" + wrong);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);

  auto ok = Post("get_config", "[]");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(Json::parse(ok->body)["version"], "3.6.1");
  ExpectNoCacheHeaders(ok, "200 api");
}

TEST_F(InterfaceServerTest, ForeignHostOrOriginIsRefused) {
  std::string port = std::to_string(port_);
  // The whole header value is compared after lower-casing, port included. So "LOCALHOST" with the
  // right port passes, while a missing port, another port, or the right name with something
  // appended is refused.
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST:" + port, 200},
      {"evil.example:" + port, 403},
      {"127.0.0.1", 403},
      {"localhost:1", 403},
      {"127.0.0.1:" + port + ".evil.example", 403},
  };
  for (const Case& c : cases) {
    // The page is asked for without a token, which shows that the Host rule covers static files as
    // well as the API.
    auto page = Client()->Get("/", {{"Host", c.host}});
    ASSERT_TRUE(page) << c.host;
    EXPECT_EQ(page->status, c.status) << c.host;
    httplib::Headers api = WithToken();
    api.emplace("Host", c.host);
    auto call = Post("get_config", "[]", api);
    ASSERT_TRUE(call) << c.host;
    EXPECT_EQ(call->status, c.status) << c.host;
    ExpectNoCacheHeaders(call, c.host);
  }
  // No Host is set here, so the client fills in the correct one and the 403 can come only from the
  // Origin.
  httplib::Headers cross = WithToken();
  cross.emplace("Origin", "http://evil.example");
  auto res = Post("get_config", "[]", cross);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  httplib::Headers same = WithToken();
  same.emplace("Origin", "http://127.0.0.1:" + port);
  res = Post("get_config", "[]", same);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(InterfaceServerTest, BadCallsAreAnsweredWithoutRunningAnything) {
  // Comparing the whole file before and after shows that none of the refused calls changed the
  // configuration.
  std::string before = *platform::ReadFileText(api_->paths().file_config);
  // The cases go from text that is cut off, through an object in place of the argument array,
  // swapped and missing arguments, to names that are not operations. The last one puts
  // kMaxJsonDepth nested arrays inside the argument array, which makes the nesting one level
  // deeper than that constant.
  struct Case {
    std::string op, body;
    int status;
  } cases[] = {
      {"update_config", "[\"process_switch\",", 400},
      {"update_config", "{\"process_switch\": true}", 400},
      {"update_config", "[true, \"process_switch\"]", 400},
      {"update_config", "[\"process_switch\"]", 400},
      {"_loc", "[]", 404},
      {"_reg_delete", "[]", 404},
      {"nothing_here", "[]", 404},
      // Nesting this deep would crash the parser; it is refused unparsed.
      {"update_config", "[\"custom_rule\", " + kDeep + "]", 400},
      {"get_logs", kDeep, 400},
      {"update_config",
       "[\"custom_rule\", " + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') +
           "]",
       400},
  };
  for (const Case& c : cases) {
    auto res = Post(c.op, c.body);
    ASSERT_TRUE(res) << c.op;
    // The body is cut to 80 characters in the message because some cases are 60,000 characters
    // long.
    EXPECT_EQ(res->status, c.status) << c.op << " " << c.body.substr(0, 80);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(Json::parse(res->body).contains("error")) << res->body;
    ExpectNoCacheHeaders(res, c.op);
  }
  EXPECT_EQ(*platform::ReadFileText(api_->paths().file_config), before);
  auto alive = Post("get_config", "[]");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);

  // Operations are called with POST only; other routes under /api/ are not pages.
  auto get = Client()->Get("/api/get_config", WithToken());
  ASSERT_TRUE(get);
  // The catch-all GET route gives this answer: it stops at API paths before looking for a file.
  EXPECT_EQ(get->status, 404);
  // The operation route's pattern allows no second slash, so this path matches no POST route.
  auto nested = Post("get_config/x", "[]");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->status, 404);
}

#if !defined(_WIN32)
// Sends `request` as it is on a fresh connection and gives the whole answer.
std::string RawExchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  send(fd, request.data(), request.size(), 0);
  std::string answer;
  char buffer[4096];
  // The server closes after one request, which ends this loop; otherwise 10 s without data does.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

// Written by hand so that the request really has neither a length nor chunks. Admit() answers it
// itself, calling the operation with an empty body, so the request never reaches the operation
// route.
TEST_F(InterfaceServerTest, APostWithoutLengthHasNoArguments) {
  std::string answer = RawExchange(
      port_, "POST /api/get_logs HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                 kTokenHeader + ": " + server_->token() + "\r\nConnection: close\r\n\r\n");
  // Searching backwards from position 0 can match only at the start, so this tests the status
  // line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("Cache-Control: no-cache, no-store, must-revalidate"), std::string::npos);
}

// On Linux two sockets can share a port through SO_REUSEPORT only if both set it. This one does,
// so the bind fails just as long as the server's listening socket leaves the option off.
TEST_F(InterfaceServerTest, NoOtherSocketCanShareThePort) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}
#endif

// A browser asks with OPTIONS before sending a custom header to another origin, and goes on only
// if the answer carries Access-Control headers. ExpectNoCacheHeaders checks that there are none.
TEST_F(InterfaceServerTest, NoCrossOriginHeadersEvenForAPreflight) {
  httplib::Headers headers = {{"Origin", "http://evil.example"},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "x-zuvo-token"}};
  auto res = Client()->Options("/api/get_config", headers);
  ASSERT_TRUE(res);
  EXPECT_NE(res->status, 200);
  ExpectNoCacheHeaders(res, "OPTIONS");
}

TEST_F(InterfaceServerTest, OperationsListNamesTheTable) {
  auto res = Client()->Get("/api/operations", WithToken());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Json names = Json::parse(res->body);
  EXPECT_EQ(names, Json(Bridge::Names()));
}

TEST_F(InterfaceServerTest, EventsReachTheConnectedPageAsData) {
  // With no page connected, Publish() reports that nobody received the batch.
  EXPECT_FALSE(server_->events().Publish("[]"));

  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  int status = 0;
  // The GET blocks for as long as the stream is open, so it needs its own thread. `received` is
  // shared with the test's thread and is guarded by `mutex`.
  std::thread reader([&] {
    auto cli = Client();
    cli->Get(
        "/api/events?token=" + server_->token(), httplib::Headers{},
        [&](const httplib::Response& res) {
          std::lock_guard lock(mutex);
          status = res.status;
          changed.notify_all();
          return true;
        },
        [&](const char* data, size_t size) {
          std::lock_guard lock(mutex);
          received.append(data, size);
          changed.notify_all();
          // Returning false makes the client drop the connection, which ends the GET and lets the
          // thread be joined.
          return received.find("second") == std::string::npos;
        });
  });
  // An event published before the page is connected would not reach it, so wait up to 5 s for the
  // connection to be counted.
  for (int i = 0; i < 500 && server_->events().connected() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server_->events().connected(), 1u);
  // The window's direct events and queued batches both end here. An
  // argument with quotes, a line break and a closing script tag travels as
  // data on one line.
  host_->SetEventSink([this](const std::string& s) { return server_->events().Publish(s); });
  const std::string tricky = "a'b\"c\n</script><script>x()</script>";
  EXPECT_TRUE(api_->window().Send({"updateScanProgress", Json::array({tricky})}));
  EXPECT_TRUE(server_->events().Publish("\"second\""));
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10),
                     [&] { return received.find("second") != std::string::npos; });
  }
  reader.join();
  EXPECT_EQ(status, 200);
  // An event ends at the first blank line. Adding 6 skips "data: " and leaves the JSON from its
  // "[" up to that line; an unescaped line break in the argument would spoil the text and the
  // parse would fail.
  size_t at = received.find("data: [");
  ASSERT_NE(at, std::string::npos) << received;
  size_t end = received.find("\n\n", at);
  Json batch = Json::parse(received.substr(at + 6, end - at - 6));
  EXPECT_EQ(batch,
            Json::array({{{"hook", "updateScanProgress"}, {"args", Json::array({tricky})}}}));
  EXPECT_NE(received.find("data: \"second\"\n\n"), std::string::npos);
}

TEST_F(InterfaceServerTest, SeveralPageCallsRunAtOnce) {
  // A folder picker holds its call; other calls go on meanwhile.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  dialogs_->SetFolder({"/tmp/chosen"});
  // This holds the server thread that runs select_folder until the test releases it. The 20 s
  // limit frees the thread if the release never comes. The caller's client waits just 10 s, so the
  // steps in between must be quick.
  dialogs_->SetOnDialog([&] {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  });
  std::optional<int> status;
  std::string body;
  std::thread caller([&] {
    auto res = Post("select_folder", "");
    if (res) {
      status = res->status;
      body = res->body;
    }
  });
  // Wait until the dialog is really open; otherwise get_logs could finish before the other call
  // was blocked and would prove nothing.
  for (int i = 0; i < 500 && dialogs_->asked().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(dialogs_->asked().size(), 1u);
  auto other = Post("get_logs", "");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  {
    // The flag is set under the mutex so that the change cannot fall between the waiter's check
    // and its sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  caller.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"(["/tmp/chosen"])");
}

TEST_F(InterfaceServerTest, SlowConnectionsNeitherHoldPageCallsNorCutTheEventStream) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  std::thread reader([&] {
    Client()->Get(
        "/api/events?token=" + server_->token(), httplib::Headers{},
        [](const httplib::Response&) { return true; },
        [&](const char* data, size_t size) {
          std::lock_guard lock(mutex);
          received.append(data, size);
          changed.notify_all();
          return received.find("after") == std::string::npos;
        });
  });
  for (int i = 0; i < 500 && server_->events().connected() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(server_->events().connected(), 1u);

  // Forty connections that stop half-way through their headers.
  std::vector<std::unique_ptr<RawConnection>> slow;
  // The last header line has no end, so these requests stay incomplete and are held by the gate
  // instead of taking a connection thread.
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                  "\r\nX-Half: "));
  }
  auto start = std::chrono::steady_clock::now();
  auto res = Post("get_config", "[]");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(took, std::chrono::seconds(3));  // about a millisecond unless starved

  // The server gives up on them after its read time-out...
  for (auto& connection : slow) {
    // Reading to the end waits for the server to close each connection, so the event published
    // afterwards is sent on a stream that has outlasted the limits on reading.
    std::string answer = connection->ReadToEnd();
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  }
  // ...while the event stream, open all that time, still delivers.
  EXPECT_TRUE(server_->events().Publish("\"after\""));
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20),
                     [&] { return received.find("after") != std::string::npos; });
  }
  reader.join();
  EXPECT_NE(received.find("data: \"after\""), std::string::npos) << received;
}

// A crowd of connections that trickle their headers, and reconnect when the
// server gives up on them, holds no thread the page's calls need: they wait
// on the request gate, and the page's calls are answered as if alone (a few
// milliseconds; with a thread for each they waited seconds).
TEST_F(InterfaceServerTest, ACrowdOfTricklingConnectionsDoesNotDelayThePage) {
#if defined(_WIN32)
  constexpr int kCrowd = 200;  // Wine's server process holds every socket too
#else
  constexpr int kCrowd = 1000;
#endif
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nX-Slow: ";
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(crowd.back()->connected()) << i;
    ASSERT_TRUE(crowd.back()->Send(head));
  }
  std::atomic<bool> done{false};
  std::atomic<int> reconnects{0};
  // The most connections seen waiting at once: the calls below were made
  // beside a crowd, however slowly a loaded machine lets the gate take it in.
  std::atomic<size_t> most_waiting{0};
  auto look = [&] {
    size_t now = server_->waiting_connections();
    // Keeps the maximum with two threads calling. If seen is 300 and now is 450, 450 is stored; if
    // the other thread has stored 500 in the meantime, the failed exchange reloads seen as 500 and
    // the loop ends.
    for (size_t seen = most_waiting; now > seen && !most_waiting.compare_exchange_weak(seen, now);) {
    }
  };
  std::thread trickler([&] {
    // A byte to each every quarter second; one the server closed comes back.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // The 4 s limit exceeds kHeadTime (2 s), so the connections live long enough to be dropped,
    // and it ends the thread even if `done` is set late.
    while (!done && std::chrono::steady_clock::now() < until) {
      for (auto& connection : crowd) {
        // A send can still succeed just after the server has closed; a later one then fails. A
        // drop may therefore be noticed a round late.
        if (connection->Send("a")) continue;
        connection = std::make_unique<RawConnection>(port_);
        if (connection->connected() && connection->Send(head)) ++reconnects;
      }
      look();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  std::chrono::steady_clock::duration slowest{};
  // Thirty calls with 100 ms pauses take at least 3 s, longer than the 2 s kHeadTime, so some of
  // them run while connections are being dropped and made again.
  for (int i = 0; i < 30; ++i) {
    look();
    auto start = std::chrono::steady_clock::now();
    auto res = Post("get_config", "[]");
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  trickler.join();
  // These two checks guard the test itself: fast calls mean little unless at least half the crowd
  // was waiting at once and connections were in fact dropped.
  EXPECT_GE(most_waiting.load(), static_cast<size_t>(kCrowd / 2));
  EXPECT_GT(reconnects.load(), kCrowd / 2) << "the server never gave up on a trickling head";
  // Generous for a loaded test machine; starved calls take seconds.
  EXPECT_LT(slowest, std::chrono::seconds(1));
  std::printf("slowest page call among %d trickling connections: %.1f ms\n", kCrowd,
              std::chrono::duration<double, std::milli>(slowest).count());
}

// A request's head is held to a size and the whole request to a deadline,
// however it arrives: header lines without end, or a byte now and then, each
// within the time-out for one wait.
TEST_F(InterfaceServerTest, ARequestIsHeldToItsHeadSizeAndDeadline) {
  const std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  {
    RawConnection endless(port_);
    ASSERT_TRUE(endless.connected());
    std::string lines;
    // Each line is only a little over 100 bytes, so no single line is too long. One block reaches
    // 64 KiB, which together with the request line already exceeds kMaxHeadBytes.
    for (int i = 0; lines.size() < (1 << 16); ++i) {
      lines += "X-Pad-" + std::to_string(i) + ": " + std::string(100, 'a') + "\r\n";
    }
    bool sent = endless.Send(start);
    size_t total = 0;
    // Sends can go on succeeding for a while after the server gives up, because the system buffers
    // them, so the test waits for a failure. The 64 MiB cap makes a server that reads without
    // limit fail the check below instead of looping forever.
    for (; sent && total < (64u << 20); total += lines.size()) sent = endless.Send(lines);
    EXPECT_FALSE(sent) << "the server read " << total << " bytes of headers";
  }
  {
    RawConnection trickle(port_);
    ASSERT_TRUE(trickle.connected());
    ASSERT_TRUE(trickle.Send(start + "X-Slow: "));
    std::atomic<bool> done{false};
    std::thread sender([&] {
      // A byte every 250 ms stays far below the 3 s limit on a single wait, so that limit cannot
      // be what ends the connection. 160 bytes last 40 s, longer than the server may take.
      for (int i = 0; i < 160 && !done && trickle.Send("a"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
    auto began = std::chrono::steady_clock::now();
    std::string answer = trickle.ReadToEnd();  // until the server closes, or 20 s
    auto took = std::chrono::steady_clock::now() - began;
    done = true;
    sender.join();
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    // The bound is 10 + 3 + 2 = 15 s. A server that never closed would keep the reader for 20 s or
    // more and so fail here.
    EXPECT_LT(took, InterfaceServer::kRequestTime +
                        std::chrono::seconds(InterfaceServer::kReadTimeoutSeconds + 2));
  }
}

// The body limit holds for bodies sent in chunks too, which carry no length
// to check in advance; no other request may bring one at all.
TEST_F(InterfaceServerTest, ChunkedBodiesAreHeldToTheBodyLimit) {
  // The first two cases sit on either side of the limit: exactly 8 MiB is accepted and one byte
  // more is refused. The last two are refused by Admit() on the header alone, since neither path
  // is an operation's own, so the answer must come with no body sent.
  struct Case {
    std::string path;
    size_t size;  // 0: headers only
    int status;
  } cases[] = {
      {"/api/get_logs", InterfaceServer::kMaxBodyBytes, 200},
      {"/api/get_logs", InterfaceServer::kMaxBodyBytes + 1, 413},
      {"/api/get_logs/x", 0, 413},
      {"/static/js/app.js", 0, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.Send(
        "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
        kTokenHeader + ": " + server_->token() + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    if (c.size > 0) {
      // "[]" and spaces, in chunks of 64 KiB; an answer before the end
      // ends the sending.
      std::string body = "[]" + std::string(c.size - 2, ' ');
      bool sent = true;
      // The accepted body makes 128 full chunks; the refused one adds a 129th of a single byte.
      for (size_t at = 0; sent && at < body.size(); at += 1 << 16) {
        std::string_view piece = std::string_view(body).substr(at, 1 << 16);
        char size_line[32];
        // A chunk is its size in hexadecimal, a line end, the data and another line end: a full
        // piece is announced as "10000", the single byte as "1".
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        sent = connection.Send(size_line) && connection.Send(piece);
        // A refusal comes once the byte over the limit is read: nothing is
        // sent after it, so no unread rest turns the close into a reset.
        bool last = at + piece.size() == body.size();
        if (sent && !(last && c.status == 413)) sent = connection.Send("\r\n");
      }
      // The zero-size chunk ends the body. A refused body is left unfinished, so the 413 must come
      // without waiting for its end.
      if (sent && c.status == 200) connection.Send("0\r\n\r\n");
    }
    std::string answer = connection.ReadToEnd();
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer.substr(0, 200);
  }
}

// A Config.json broken between two runs costs neither the quarantine nor the
// record of what happened: the next start keeps the file aside, restores the
// last good copy, locks the quarantined file again and shows the warnings.
TEST_F(InterfaceServerTest, ABrokenConfigurationIsKeptAsideAndItsQuarantineRecovered) {
  std::string file = dir_.WriteFile(JoinPath("files", "a.exe"), "MZ");
  auto added = Post("manage_named_list", Json::array({"quarantine", Json::array({file})}).dump());
  ASSERT_TRUE(added);
  ASSERT_EQ(added->status, 200);
  // The first run is closed before its file is damaged, so it does not write over the damage. The
  // fixture's destructor calls close() again, so close() has to allow a second call.
  api_->close();
  std::string config = api_->paths().file_config;
  std::string text = *platform::ReadFileText(config);
  // Half of the text leaves the JSON unclosed, as an interrupted write would.
  ASSERT_TRUE(platform::WriteFileAtomic(config, text.substr(0, text.size() / 2)));

  auto next = testing::MakeTestWindowAPI(dir_.Child("bin"));
  // The second run is called directly through its own bridge; the fixture's server still points at
  // the first one.
  Bridge bridge(*next);
  BridgeReply logs = bridge.Call("get_logs", "[]");
  ASSERT_EQ(logs.status, 200);
  std::vector<std::string> warnings;
  for (const Json& e : logs.body) {
    if (e["action"] == "load_config") warnings.push_back(e["detail"].get<std::string>());
  }
  // Two warnings in this order: the damaged file was put aside, then the last good copy was
  // restored.
  ASSERT_EQ(warnings.size(), 2u) << logs.body.dump();
  EXPECT_NE(warnings[0].find("Config.json.corrupt-"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("last good"), std::string::npos) << warnings[1];
  // The entries of the earlier run come first.
  EXPECT_EQ(logs.body.back()["action"], "load_config");
  // Exactly two entries are load_config warnings, so a third proves that the earlier run's log
  // survived.
  EXPECT_GT(logs.body.size(), 2u);

  Json quarantine = next->config().List("quarantine");
  ASSERT_EQ(quarantine.size(), 1u);
  EXPECT_EQ(quarantine[0]["file"], file);
  // The pass is run by hand with the recovered list, so the lock checked next comes from the
  // restored entry.
  next->quarantine().RelockPass(quarantine);
  EXPECT_TRUE(next->quarantine().IsLocked(file));
  next->close();
}

// This test does without the fixture because the fixture sets a bridge. Here none is set, so a
// call with a valid token passes Admit() and is answered 503 by CallOperation().
TEST(InterfaceServerStartTest, CallsBeforeTheBackEndExistsAreRefusedAsUnavailable) {
  testing::TempDir dir;
  dir.WriteFile("Interface/templates/index.html", kIndex);
  InterfaceServer server(dir.Child("Interface"));
  auto port = server.Start();
  ASSERT_TRUE(port);
  EXPECT_EQ(server.PageAddress(),
            "http://127.0.0.1:" + std::to_string(*port) + "/#token=" + server.token());
  httplib::Client cli("127.0.0.1", *port);
  auto res =
      cli.Post("/api/get_config", {{kTokenHeader, server.token()}}, "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  ExpectNoCacheHeaders(res, "503");
  server.Stop();
}

}  // namespace
}  // namespace zuvo

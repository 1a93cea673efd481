// The local interface server: 127.0.0.1 on a port the system picks. It
// serves the Interface folder, the page bridge under /api/ and the page's
// event stream. Every /api/ request must carry the token made for this start,
// and every request must name this server in its Host header, so neither
// another local program nor a web site (through DNS rebinding) can call the
// back end.
#ifndef ZUVO_APP_INTERFACE_SERVER_H_
#define ZUVO_APP_INTERFACE_SERVER_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/page_events.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zuvo {

class Bridge;
namespace internal {
class LimitedServer;
}  // namespace internal

inline constexpr char kTokenHeader[] = "X-ZUVO-Token";

// 256 random bits as 64 lower-case hexadecimal digits.
std::string MakePageToken();

class InterfaceServer {
 public:
  // A new connection waits, with every other one still sending its request,
  // on one thread that closes it unanswered when its request head has not
  // come within kHeadTime; so idle, slow or half-sent connections, however
  // many, never keep the page's calls waiting. A connection whose request
  // has come is served by a thread of its own, up to kMaxConnections at
  // once, and closed when it sends nothing for kReadTimeoutSeconds. A
  // connection carries one request.
  static constexpr std::chrono::milliseconds kHeadTime{2000};
  static constexpr int kMaxConnections = 128;
  static constexpr int kReadTimeoutSeconds = 3;
  // Reading a whole request may take this long, and its request line and
  // headers together this many bytes, however they arrive.
  static constexpr std::chrono::seconds kRequestTime{10};
  static constexpr size_t kMaxHeadBytes = 64u << 10;
  // The largest request body, whether sent with a length or in chunks.
  static constexpr size_t kMaxBodyBytes = 8u << 20;

  InterfaceServer(std::string document_root, std::string token = MakePageToken());
  InterfaceServer(const InterfaceServer&) = delete;
  InterfaceServer& operator=(const InterfaceServer&) = delete;
  ~InterfaceServer();

  // Starts serving on a thread of its own and waits at most `wait` for the
  // bound port; nothing when the server did not come up in time.
  std::optional<int> Start(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Stops serving and waits for the server's threads (the program itself
  // never stops its server).
  void Stop();

  // Page calls go to `bridge` from now on; before, they are answered 503.
  void SetBridge(const Bridge* bridge) { bridge_.store(bridge); }

  // The event batches for the connected pages (the window host's event sink).
  PageEvents& events() { return events_; }

  const std::string& token() const { return token_; }
  // Connections still sending their requests.
  size_t waiting_connections() const;
  int port() const { return port_.load(); }
  // The page's address with the token in its fragment, which the browser
  // never sends to the server.
  std::string PageAddress() const;

 private:
  // The server's limits, then its handlers, in the order they apply.
  void Configure();
  void SetLimits();
  // Whether a request may go on to the routes: this server's own host and
  // origin, the token for the API, no body where none is read. A refused
  // request (or a bodiless operation call, answered here) is answered in
  // `res`.
  bool Admit(const httplib::Request& req, httplib::Response& res);
  void RouteEvents();      // the page's event stream
  void RouteOperations();  // the operation list and the calls
  void RouteStaticFiles();
  // What the library's own refusals and failed handlers answer, and the
  // headers every answer gets.
  void DescribeFailures();
  void CallOperation(const std::string& operation, const std::string& body,
                     httplib::Response& res) const;

  std::string root_;
  std::string token_;
  std::unique_ptr<internal::LimitedServer> server_;
  std::atomic<const Bridge*> bridge_{nullptr};
  std::atomic<int> port_{0};
  PageEvents events_;
  std::thread thread_;
};

}  // namespace zuvo

#endif  // ZUVO_APP_INTERFACE_SERVER_H_

#include "app/interface_server.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

// The library listens with a queue of 5: a burst of connections (a page
// loading, or someone opening many) would see the rest dropped and retried a
// second later. Only this file builds the library's server.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>

#include "app/bridge.h"
#include "app/static_files.h"
#include "core/json.h"
#include "platform/crypto.h"
#include "platform/filesystem.h"
#include "platform/listen_socket.h"
#include "platform/path_rules.h"
#include "platform/request_gate.h"

namespace zuvo {
namespace {

constexpr char kJson[] = "application/json";
// Nothing but our own files: no remote code, styles or connections.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; font-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'none'";

void AddResponseHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache, no-store, must-revalidate");
  res.set_header("Expires", "0");
  res.set_header("Pragma", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy", kContentSecurityPolicy);
}

void SetJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(DumpCompact(body), kJson);
}

void Refuse(httplib::Response& res, int status, const std::string& message) {
  SetJson(res, status, Json{{"error", message}});
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool IsApiPath(const std::string& path) {
  return path == "/api" || path.rfind("/api/", 0) == 0;
}

// The operations' own path: "/api/<name>", nothing below it.
bool IsOperationPath(const std::string& path) {
  return path.rfind("/api/", 0) == 0 && path.find('/', 5) == std::string::npos;
}

}  // namespace

namespace internal {

// One thread per connection, made when no idle one is free, up to `max`;
// beyond that connections wait their turn. Threads that stay idle a while
// end again, down to a few kept for the page. (The library's fixed pool
// let a handful of idle connections starve every page call.)
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max) : max_(max) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    JoinRetiredLocked();
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size() || threads_.size() >= max_) {
      wake_.notify_one();
      return;
    }
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    *self = std::thread([this, self] { Work(self); });
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    // Working threads finish their connections and then end.
    for (;;) {
      std::unique_lock lock(mutex_);
      JoinRetiredLocked();
      if (threads_.empty()) break;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static constexpr size_t kKept = 4;
  static constexpr auto kIdleEnd = std::chrono::seconds(30);
  using Slot = std::list<std::thread>::iterator;

  void Work(Slot self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woken = wake_.wait_for(lock, kIdleEnd, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      bool spare = threads_.size() - retired_.size() > kKept;
      if (jobs_.empty() && (stopping_ || (!woken && spare))) break;
      if (jobs_.empty()) continue;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
    retired_.push_back(self);
  }

  // Threads that ended are joined by the next caller (never by themselves).
  void JoinRetiredLocked() {
    for (Slot slot : retired_) {
      slot->join();
      threads_.erase(slot);
    }
    retired_.clear();
  }

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::vector<Slot> retired_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Reading one request, its line, headers and body, is held to a deadline
// and its head to a size, however slowly or in how many pieces it arrives.
// The library's own limits are per wait and per header line, so a client
// trickling a byte every second, or sending header lines without end, would
// keep its connection thread for as long as it liked.
class RequestLimitedStream : public httplib::Stream {
 public:
  RequestLimitedStream(httplib::Stream& inner, std::chrono::steady_clock::time_point deadline,
                       size_t max_head_bytes)
      : inner_(inner), deadline_(deadline), max_head_bytes_(max_head_bytes) {}

  bool is_readable() const override { return !Expired() && inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }

  ssize_t read(char* ptr, size_t size) override {
    if (Expired()) return -1;
    ssize_t n = inner_.read(ptr, size);
    if (n > 0 && !head_done_) {
      // The head ends with an empty line ("\r\n" or a bare "\n").
      for (ssize_t i = 0; i < n && !head_done_; ++i) {
        char c = ptr[i];
        ++head_bytes_;
        if (c == '\n') {
          head_done_ = line_empty_;
          line_empty_ = true;
        } else if (c != '\r') {
          line_empty_ = false;
        }
      }
      if (!head_done_ && head_bytes_ > max_head_bytes_) return -1;
    }
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    inner_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return inner_.socket(); }

 private:
  bool Expired() const { return std::chrono::steady_clock::now() >= deadline_; }

  httplib::Stream& inner_;
  const std::chrono::steady_clock::time_point deadline_;
  const size_t max_head_bytes_;
  size_t head_bytes_ = 0;
  bool line_empty_ = false;  // the request line itself may not be empty
  bool head_done_ = false;
};

// The library's accept loop hands each connection over at once; the gate
// below holds it until its request has arrived.
class HandOver : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The library's server, with each connection first held by the request gate
// (one thread for every connection still sending its request) and then
// served by a connection thread, its request read through the limits above.
class LimitedServer : public httplib::Server {
 public:
  LimitedServer()
      : workers_(std::make_unique<ConnectionThreads>(InterfaceServer::kMaxConnections)),
        gate_(std::make_unique<platform::RequestGate>(
            platform::RequestGate::Limits{InterfaceServer::kHeadTime},
            [this](platform::RequestGate::Socket sock) {
              workers_->enqueue(
                  [this, sock] { ServeAndClose(static_cast<socket_t>(sock)); });
            })) {
    new_task_queue = [] { return new HandOver; };
  }
  ~LimitedServer() override { StopConnections(); }

  // Closes the connections still sending their requests and waits for those
  // being served (the event streams end when their pages are closed).
  void StopConnections() {
    gate_->Stop();
    workers_->shutdown();
  }

  size_t waiting() const { return gate_->waiting(); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    gate_->Add(static_cast<platform::RequestGate::Socket>(sock));
    return true;
  }

  void ServeAndClose(socket_t sock) {
    constexpr time_t kWait = InterfaceServer::kReadTimeoutSeconds;
    httplib::detail::process_server_socket(
        serving_, sock, /*keep_alive_max_count=*/1, kWait, kWait, 0,
        CPPHTTPLIB_WRITE_TIMEOUT_SECOND, CPPHTTPLIB_WRITE_TIMEOUT_USECOND,
        [this](httplib::Stream& strm, bool close_connection, bool& connection_closed) {
          RequestLimitedStream limited(
              strm, std::chrono::steady_clock::now() + InterfaceServer::kRequestTime,
              InterfaceServer::kMaxHeadBytes);
          return process_request(limited, close_connection, connection_closed, nullptr);
        });
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
  }

  // The library checks its own listening socket here before each request;
  // with one request per connection there is nothing to stop in between.
  const std::atomic<socket_t> serving_{0};
  std::unique_ptr<ConnectionThreads> workers_;
  std::unique_ptr<platform::RequestGate> gate_;
};

}  // namespace internal

std::string MakePageToken() {
  uint8_t random[32];
  if (!platform::RandomBytes(random, sizeof random)) {
    // Without a random source there is no safe token: refuse to start.
    throw std::runtime_error("no random source for the page token");
  }
  return platform::HexLower(random, sizeof random);
}

InterfaceServer::InterfaceServer(std::string document_root, std::string token)
    : root_(std::move(document_root)),
      token_(std::move(token)),
      server_(std::make_unique<internal::LimitedServer>()) {
  Configure();
}

InterfaceServer::~InterfaceServer() {
  Stop();
}

std::string InterfaceServer::PageAddress() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/#token=" + token_;
}

void InterfaceServer::Configure() {
  SetLimits();
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled
                           : httplib::Server::HandlerResponse::Handled;
  });
  RouteEvents();
  RouteOperations();
  RouteStaticFiles();
  DescribeFailures();
}

void InterfaceServer::SetLimits() {
  httplib::Server& s = *server_;
  s.set_socket_options(
      [](auto sock) { platform::PrepareListenSocket(static_cast<std::uintptr_t>(sock)); });
  // Time-outs for each wait on the client: a connection that opens and then
  // sends nothing, or stops half-way through its headers or body, is closed.
  // The event stream only writes, so it is not cut by them. (LimitedServer
  // reads with these same values, and with a deadline for the whole request.)
  s.set_read_timeout(kReadTimeoutSeconds, 0);
  s.set_keep_alive_timeout(kReadTimeoutSeconds);
  // One request per connection: the connection ends with its answer, so the
  // unread rest of a refused body is never taken for a next request, and no
  // idle connection waits between requests. Connections on the loopback
  // cost next to nothing.
  s.set_keep_alive_max_count(1);
  // This covers bodies with a Content-Length; chunked ones are counted as
  // they are read (below).
  s.set_payload_max_length(kMaxBodyBytes);
}

bool InterfaceServer::Admit(const httplib::Request& req, httplib::Response& res) {
  // Only this server's own names: a page of another site that resolves to
  // 127.0.0.1 still sends its own host name.
  std::string port = std::to_string(this->port());
  std::string host = platform::AsciiLower(req.get_header_value("Host"));
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    Refuse(res, 403, "foreign Host header");
    return false;
  }
  // The library reads a chunked body whole, without limit, unless a
  // handler reads it: only the operations' handler does, so no other
  // request may bring one.
  if (req.has_header("Transfer-Encoding") && !(req.method == "POST" && IsOperationPath(req.path))) {
    Refuse(res, 413, "no request body accepted here");
    return false;
  }
  if (!IsApiPath(req.path)) return true;
  if (req.has_header("Origin")) {
    std::string origin = platform::AsciiLower(req.get_header_value("Origin"));
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
      Refuse(res, 403, "foreign Origin");
      return false;
    }
  }
  // An event stream cannot set headers, so it brings the token in its query.
  std::string token = req.get_header_value(kTokenHeader);
  if (token.empty() && req.path == "/api/events") token = req.get_param_value("token");
  if (!SameSecret(token, token_)) {
    Refuse(res, 403, "missing or wrong token");
    return false;
  }
  // A POST without Content-Length or chunks has no body; the library would
  // wait for the connection to close instead.
  if (req.method == "POST" && !req.has_header("Content-Length") &&
      req.get_header_value("Transfer-Encoding").empty()) {
    std::string op = req.path.substr(5);
    if (op.find('/') == std::string::npos) {
      CallOperation(op, "", res);
      return false;
    }
  }
  return true;
}

void InterfaceServer::RouteEvents() {
  server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    auto page = events_.Connect();
    res.set_chunked_content_provider(
        "text/event-stream",
        [page, greeted = false](size_t, httplib::DataSink& sink) mutable {
          std::string out;
          if (!greeted) {
            greeted = true;
            out = "retry: 1000\n\n";
          } else {
            // The keep-alive comment also finds pages that went away.
            auto batches = page->Take(std::chrono::seconds(10));
            if (!batches) {
              sink.done();
              return true;
            }
            if (batches->empty()) out = ": keep-alive\n\n";
            for (const std::string& batch : *batches) out += FormatPageEvent(batch);
          }
          return sink.write(out.data(), out.size());
        },
        [this, page](bool) { events_.Disconnect(page); });
  });
}

void InterfaceServer::RouteOperations() {
  httplib::Server& s = *server_;
  s.Get("/api/operations", [](const httplib::Request&, httplib::Response& res) {
    SetJson(res, 200, Json(Bridge::Names()));
  });

  s.Post(R"(/api/([^/]*))", [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& content) {
    std::string body;
    bool too_big = false;
    bool read = content([&](const char* data, size_t size) {
      if (size > kMaxBodyBytes - body.size()) {
        too_big = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (!read) {
      // The library says 413 itself for a Content-Length over the limit.
      bool over = too_big || res.status == 413;
      Refuse(res, over ? 413 : 400, over ? "the request body is too big" : "broken request body");
      return;
    }
    CallOperation(req.matches[1].str(), body, res);
  });
}

void InterfaceServer::RouteStaticFiles() {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    if (IsApiPath(req.path)) return Refuse(res, 404, "no such resource");
    // Only "/" exactly is the page: not even "/?x" is rewritten.
    std::string url_path = req.target == "/" ? "/templates/index.html" : req.path;
    auto file = ResolveStaticFile(root_, url_path);
    std::optional<std::string> body;
    if (file) body = platform::ReadFileText(*file);
    if (!body) {
      res.status = 404;
      res.set_content("Not Found", "text/plain; charset=utf-8");
      return;
    }
    res.set_content(std::move(*body), ContentTypeFor(*file));
  });
}

void InterfaceServer::DescribeFailures() {
  httplib::Server& s = *server_;
  // Refusals of the library itself (oversized or malformed requests) still
  // say what went wrong.
  httplib::Server::HandlerWithResponse describe_error = [](const httplib::Request& req,
                                                           httplib::Response& res) {
    if (!res.body.empty() || res.content_length_ > 0 || res.content_provider_) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    std::string message = httplib::detail::status_message(res.status);
    if (IsApiPath(req.path)) {
      res.set_content(DumpCompact(Json{{"error", message}}), kJson);
    } else {
      res.set_content(message, "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  };
  s.set_error_handler(std::move(describe_error));
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Refuse(res, 500, "internal error");
  });
  // Every response, errors included, gets the cache and safety headers.
  s.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { AddResponseHeaders(res); });
}

void InterfaceServer::CallOperation(const std::string& operation, const std::string& body,
                                    httplib::Response& res) const {
  const Bridge* bridge = bridge_.load();
  if (!bridge) return Refuse(res, 503, "the back end is starting");
  BridgeReply reply = bridge->Call(operation, body);
  SetJson(res, reply.status, reply.body);
}

std::optional<int> InterfaceServer::Start(std::chrono::milliseconds wait) {
  struct Ready {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int port = -1;
  };
  auto ready = std::make_shared<Ready>();
  // Each connection still sending its request holds a descriptor.
  platform::RaiseDescriptorLimit();
  httplib::Server* server = server_.get();
  thread_ = std::thread([this, server, ready] {
    int port = server->bind_to_any_port("127.0.0.1");
    if (port > 0) port_.store(port);
    {
      std::lock_guard lock(ready->mutex);
      ready->port = port;
      ready->done = true;
    }
    ready->cv.notify_all();
    if (port > 0) server->listen_after_bind();
  });
  std::unique_lock lock(ready->mutex);
  if (!ready->cv.wait_for(lock, wait, [&] { return ready->done; }) || ready->port <= 0) {
    return std::nullopt;
  }
  return ready->port;
}

void InterfaceServer::Stop() {
  if (!thread_.joinable()) return;
  // A stop before the accept loop runs would be lost: wait for it briefly.
  if (port_.load() > 0) {
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  server_->stop();
  events_.CloseAll();
  thread_.join();
  server_->StopConnections();
}

size_t InterfaceServer::waiting_connections() const {
  return server_->waiting();
}

}  // namespace zuvo

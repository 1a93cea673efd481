#include "app/interface_server.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "platform/filesystem.h"

namespace zuvo {
namespace {

void AddNoCacheHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache, no-store, must-revalidate");
  res.set_header("Expires", "0");
  res.set_header("Pragma", "no-cache");
}

}  // namespace

InterfaceServer::InterfaceServer(std::string document_root)
    : root_(std::move(document_root)), server_(std::make_unique<httplib::Server>()) {
  Configure();
}

InterfaceServer::~InterfaceServer() = default;

void InterfaceServer::Configure() {
  server_->set_mount_point("/", root_);
  server_->Get("/", [this](const httplib::Request&, httplib::Response& res) {
    auto body = platform::ReadFileText(root_ + "/templates/index.html");
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_content(*body, "text/html");
  });
  server_->set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { AddNoCacheHeaders(res); });
  server_->set_error_handler(
      [](const httplib::Request&, httplib::Response& res) { AddNoCacheHeaders(res); });
}

std::optional<int> InterfaceServer::Start(std::chrono::milliseconds wait) {
  struct Ready {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int port = -1;
  };
  auto ready = std::make_shared<Ready>();
  httplib::Server* server = server_.get();
  std::thread([server, ready] {
    int port = server->bind_to_any_port("127.0.0.1");
    {
      std::lock_guard lock(ready->mutex);
      ready->port = port;
      ready->done = true;
    }
    ready->cv.notify_all();
    if (port > 0) server->listen_after_bind();
  }).detach();
  std::unique_lock lock(ready->mutex);
  if (!ready->cv.wait_for(lock, wait, [&] { return ready->done; }) || ready->port <= 0) {
    return std::nullopt;
  }
  return ready->port;
}

}  // namespace zuvo

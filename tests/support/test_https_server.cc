/*
 * Sets up an httplib server, listens on a worker thread and shuts it down again. The constructor
 * prepares certificates and the server, Start binds and launches the thread, and Stop, also run by
 * the destructor, ends and joins it.
 */
#include "tests/support/test_https_server.h"

#include <chrono>
#include <stdexcept>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "tests/support/test_ca.h"
#endif

namespace zuvo::testing {

TestHttpsServer::TestHttpsServer() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  TestCa ca = MakeTestCa(dir_.path(), "service");
  // Only this authority's certificate path is used, as one that does not match the server.
  TestCa other = MakeTestCa(dir_.path(), "other");
  ca_file_ = ca.ca_file;
  other_ca_file_ = other.ca_file;
  server_ = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
  tls_ = true;
#else
  server_ = std::make_unique<httplib::Server>();
#endif
  if (!server_->is_valid()) throw std::runtime_error("test server: no valid server");
  server_->set_keep_alive_max_count(1000);
  server_->set_tcp_nodelay(true);
  // Stopping waits for idle kept-alive connections to time out, and a client
  // may keep its connections beyond the test (WinHTTP under Wine pools them
  // for the whole process).
  server_->set_keep_alive_timeout(1);
}

TestHttpsServer::~TestHttpsServer() {
  Stop();
}

void TestHttpsServer::Start() {
  // Binding here, not on the thread, makes the port known before any request.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Up to 10000 waits of 1 ms, so at least 10 s before giving up.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) throw std::runtime_error("test server: does not listen");
}

void TestHttpsServer::Stop() {
  // Makes a second Stop, or one without Start, do nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestHttpsServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace zuvo::testing

// A web server on the loopback interface for tests of the HTTP client. Where
// the build has OpenSSL (Linux) it speaks HTTPS with a certificate from a test
// authority made for it; the Windows build has no TLS server library, so
// there it speaks plain HTTP on loopback, which the client accepts only there.
#ifndef ZUVO_TESTS_SUPPORT_TEST_HTTPS_SERVER_H_
#define ZUVO_TESTS_SUPPORT_TEST_HTTPS_SERVER_H_

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "tests/support/test_support.h"

namespace zuvo::testing {

class TestHttpsServer {
 public:
  TestHttpsServer();
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  // Handlers are registered on this before Start.
  httplib::Server& server() { return *server_; }
  void Start();
  void Stop();

  bool tls() const { return tls_; }
  int port() const { return port_; }
  // "https://127.0.0.1:{port}" (or "http://" without TLS).
  std::string base_url() const;
  // The authority the server's certificate chains to: what clients trust.
  const std::string& ca_file() const { return ca_file_; }
  // Another authority's certificate, which the server's does not chain to.
  const std::string& other_ca_file() const { return other_ca_file_; }

 private:
  TempDir dir_;
  bool tls_ = false;
  std::string ca_file_;
  std::string other_ca_file_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_TEST_HTTPS_SERVER_H_

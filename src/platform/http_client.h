// An HTTP client session: TLS with certificate verification always on,
// connections kept for reuse, default headers fixed when the session is made,
// and multipart form uploads. A session is used by one thread at a time;
// callers keep one per thread.
#ifndef ZUVO_PLATFORM_HTTP_CLIENT_H_
#define ZUVO_PLATFORM_HTTP_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body.
struct HttpFormPart {
  std::string name;
  std::string filename;
  std::string content;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<HttpHeader> headers;  // added to the session's defaults
  // When not empty the body is multipart/form-data made of these parts;
  // otherwise a POST carries an empty body.
  std::vector<HttpFormPart> form;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

struct HttpSessionOptions {
  std::vector<HttpHeader> default_headers;
  std::chrono::milliseconds connect_timeout{30000};
  // The longest wait for data once connected.
  std::chrono::milliseconds read_timeout{30000};
  // Tests only: a PEM file whose certificates replace the system's trust
  // anchors. Verification itself can never be turned off.
  std::string trusted_ca_file;
};

// Bodies of answers are cut off above this size (the request fails).
inline constexpr size_t kHttpMaxResponseBody = 16 * 1024 * 1024;

class HttpSession {
 public:
  explicit HttpSession(HttpSessionOptions options);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Any HTTP status is a response. Nothing on a refused address, a transport
  // failure, a failed certificate check or a time-out; `error` then tells
  // why, without header values (they may hold keys).
  std::optional<HttpResponse> Send(const HttpRequest& request, std::string* error = nullptr);

  const HttpSessionOptions& options() const { return options_; }

 private:
  struct Impl;
  HttpSessionOptions options_;
  std::unique_ptr<Impl> impl_;
};

// The parts of an address the client accepts: "https://host[:port]/..." for
// any host, "http://" only to the loopback interface (the traffic never
// leaves the machine). No credentials in the address.
struct HttpUrl {
  bool secure = true;
  std::string host;  // without brackets for IPv6
  int port = 443;
  std::string path;  // with query, at least "/"
};
std::optional<HttpUrl> ParseHttpUrl(std::string_view url, std::string* error = nullptr);

// A header that cannot split the request: a token name, no line breaks or
// NULs anywhere.
bool ValidHeader(const HttpHeader& header);

}  // namespace zuvo::platform

#endif  // ZUVO_PLATFORM_HTTP_CLIENT_H_

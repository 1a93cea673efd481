#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

namespace zuvo::platform {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsLoopbackHost(const std::string& host) {
  if (Lower(host) == "localhost" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

std::nullopt_t Fail(std::string* error, const char* text) {
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

bool ValidHeader(const HttpHeader& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name + h.value) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  for (unsigned char c : h.name) {
    if (c <= 0x20 || c == ':') return false;
  }
  return true;
}

std::optional<HttpUrl> ParseHttpUrl(std::string_view url, std::string* error) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F)
      return Fail(error, "the address holds spaces or control characters");
  }
  HttpUrl out;
  std::string lower = Lower(url.substr(0, std::min<size_t>(url.size(), 8)));
  size_t rest_at;
  if (lower.rfind("https://", 0) == 0) {
    out.secure = true;
    out.port = 443;
    rest_at = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    out.secure = false;
    out.port = 80;
    rest_at = 7;
  } else {
    return Fail(error, "the address is not an http or https address");
  }
  std::string_view rest = url.substr(rest_at);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) {
    return Fail(error, "credentials in the address are not accepted");
  }
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail(error, "the address has a malformed host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Fail(error, "the address has a malformed host");
      port_text = after.substr(1);
      if (port_text.empty()) return Fail(error, "the address has a malformed port");
    }
  } else {
    size_t colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return Fail(error, "the address has a malformed port");
    }
  }
  if (out.host.empty()) return Fail(error, "the address has no host");
  if (!port_text.empty()) {
    if (port_text.size() > 5) return Fail(error, "the address has a malformed port");
    int port = 0;
    for (char c : port_text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        return Fail(error, "the address has a malformed port");
      }
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return Fail(error, "the address has a malformed port");
    out.port = port;
  }
  if (!out.secure && !IsLoopbackHost(out.host)) {
    return Fail(error, "plain http is accepted only on the loopback interface");
  }
  std::string path(tail.substr(0, tail.find('#')));
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  out.path = std::move(path);
  return out;
}

}  // namespace zuvo::platform

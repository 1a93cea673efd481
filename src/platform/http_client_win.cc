#include <windows.h>
#include <winhttp.h>

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/utf16_win.h"
#include "platform/windows_support_win.h"

namespace zuvo::platform {
namespace {

std::string ErrorText(const char* step, DWORD code) {
  ScopedLocalMemory<wchar_t> buffer;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0,
                           reinterpret_cast<wchar_t*>(buffer.receive()), 0, nullptr);
  std::string text = n ? Narrow(std::wstring_view(buffer.get(), n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  std::string out = std::string(step) + " failed (error " + std::to_string(code) + ")";
  if (!text.empty()) out += ": " + text;
  return out;
}

// Form-field quoting as browsers do it: the quote and line breaks are
// percent-encoded.
std::string QuoteFormValue(const std::string& text) {
  // The text a"b becomes a%22b, so a quote cannot end the attribute early, nor a line break start
  // a new part header. Other bytes, the percent sign included, pass through unchanged.
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct HttpSession::Impl {
  ScopedInternetHandle session;
  ScopedInternetHandle connection;  // to the host of the last request
  std::string host;
  int port = 0;
};

HttpSession::HttpSession(HttpSessionOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  std::wstring agent;
  for (const auto& h : options_.default_headers) {
    if (_stricmp(h.name.c_str(), "User-Agent") == 0) agent = Widen(h.value);
  }
  impl_->session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!impl_->session.get()) return;
  int connect_ms = static_cast<int>(options_.connect_timeout.count());
  int read_ms = static_cast<int>(options_.read_timeout.count());
  WinHttpSetTimeouts(impl_->session.get(), connect_ms, connect_ms, read_ms, read_ms);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(impl_->session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // systems without TLS 1.3
    WinHttpSetOption(impl_->session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                     sizeof protocols);
  }
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
HttpSession::~HttpSession() = default;

std::optional<HttpResponse> HttpSession::Send(const HttpRequest& request, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<HttpResponse> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (!impl_->session.get()) return fail("the HTTP client could not be initialised");
  std::string url_error;
  auto url = ParseHttpUrl(request.url, &url_error);
  if (!url) return fail(url_error);
  if (request.method != "GET" && request.method != "POST") return fail("unsupported method");
  if (url->secure && !options_.trusted_ca_file.empty()) {
    // The system's trust store decides here; a private anchor would need a
    // chain check of our own, which this client does not do.
    return fail("a private trust anchor is not supported by this client");
  }

  if (!impl_->connection.get() || impl_->host != url->host || impl_->port != url->port) {
    impl_->connection.reset(WinHttpConnect(impl_->session.get(), Widen(url->host).c_str(),
                                           static_cast<INTERNET_PORT>(url->port), 0));
    impl_->host = url->host;
    impl_->port = url->port;
    if (!impl_->connection.get()) return fail(ErrorText("WinHttpConnect", GetLastError()));
  }

  ScopedInternetHandle req(WinHttpOpenRequest(
      impl_->connection.get(), Widen(request.method).c_str(), Widen(url->path).c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req.get()) return fail(ErrorText("WinHttpOpenRequest", GetLastError()));
  DWORD redirect = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect, sizeof redirect);
  // The wait for the answer's headers has an option of its own.
  DWORD read_ms = static_cast<DWORD>(options_.read_timeout.count());
  WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &read_ms, sizeof read_ms);

  std::vector<HttpHeader> headers = options_.default_headers;
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  std::string body;
  if (!request.form.empty()) {
    uint8_t random[16] = {};
    if (!RandomBytes(random, sizeof random)) return fail("no random boundary");
    std::string boundary = "----ZuvoFormBoundary" + HexLower(random, sizeof random);
    headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    for (const auto& part : request.form) {
      body += "--" + boundary + "\r\n";
      body += "Content-Disposition: form-data; name=\"" + QuoteFormValue(part.name) +
              "\"; filename=\"" + QuoteFormValue(part.filename) + "\"\r\n";
      body += "Content-Type: application/octet-stream\r\n\r\n";
      body += part.content;
      body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
  }
  for (const auto& h : headers) {
    if (!ValidHeader(h)) return fail("a header name or value is malformed");
    std::wstring line = Widen(h.name + ": " + h.value);
    if (!WinHttpAddRequestHeaders(req.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return fail(ErrorText("WinHttpAddRequestHeaders", GetLastError()));
    }
  }
  if (body.size() > 0xFFFFFFFFu) return fail("the request body is too large");
  DWORD length = static_cast<DWORD>(body.size());
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          length ? body.data() : WINHTTP_NO_REQUEST_DATA, length, length, 0)) {
    return fail(ErrorText("WinHttpSendRequest", GetLastError()));
  }
  if (!WinHttpReceiveResponse(req.get(), nullptr)) {
    return fail(ErrorText("WinHttpReceiveResponse", GetLastError()));
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(ErrorText("WinHttpQueryHeaders", GetLastError()));
  }
  HttpResponse response;
  response.status = static_cast<int>(status);
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), buffer, sizeof buffer, &read)) {
      return fail(ErrorText("WinHttpReadData", GetLastError()));
    }
    if (read == 0) break;
    if (response.body.size() + read > kHttpMaxResponseBody) {
      return fail("the answer is larger than the client accepts");
    }
    response.body.append(buffer, read);
  }
  return response;
}

}  // namespace zuvo::platform

#include <curl/curl.h>

#include <mutex>

#include "platform/http_client.h"

namespace zuvo::platform {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  bool too_big = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body->size() + n > kHttpMaxResponseBody) {
    sink->too_big = true;
    return 0;  // makes curl fail the transfer
  }
  sink->body->append(data, n);
  return n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct Mime {
  curl_mime* mime = nullptr;
  ~Mime() { curl_mime_free(mime); }
};

}  // namespace

struct HttpSession::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpSession::HttpSession(HttpSessionOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->curl = curl_easy_init();
}

HttpSession::~HttpSession() = default;

std::optional<HttpResponse> HttpSession::Send(const HttpRequest& request, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<HttpResponse> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (!impl_->curl) return fail("the HTTP client could not be initialised");
  std::string url_error;
  if (!ParseHttpUrl(request.url, &url_error)) return fail(url_error);
  if (request.method != "GET" && request.method != "POST") return fail("unsupported method");

  CURL* curl = impl_->curl;
  // A reset keeps the open connections and the TLS session cache.
  curl_easy_reset(curl);

  HeaderList headers;
  std::vector<HttpHeader> all = options_.default_headers;
  all.insert(all.end(), request.headers.begin(), request.headers.end());
  for (const auto& h : all) {
    if (!ValidHeader(h)) return fail("a header name or value is malformed");
    if (!headers.Add(h.name + ": " + h.value)) return fail("out of memory");
  }
  // Large bodies would otherwise wait for a "100 Continue" first.
  headers.Add("Expect:");

  std::string body;
  Sink sink{&body};
  char curl_error[CURL_ERROR_SIZE] = {};
  long connect_ms = static_cast<long>(options_.connect_timeout.count());
  long read_s = static_cast<long>((options_.read_timeout.count() + 999) / 1000);
  if (read_s < 1) read_s = 1;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options_.trusted_ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options_.trusted_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // No byte for the whole read time-out ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, read_s);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);

  Mime mime;
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.form.empty()) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  } else {
    mime.mime = curl_mime_init(curl);
    if (!mime.mime) return fail("out of memory");
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.mime);
      if (!p) return fail("out of memory");
      curl_mime_name(p, part.name.c_str());
      curl_mime_filename(p, part.filename.c_str());
      curl_mime_type(p, "application/octet-stream");
      curl_mime_data(p, part.content.data(), part.content.size());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.mime);
  }

  CURLcode code = curl_easy_perform(curl);
  // The options point at locals; drop them before they go.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    if (sink.too_big) return fail("the answer is larger than the client accepts");
    // curl's texts name the host and the problem, never headers.
    std::string text = curl_error[0] ? curl_error : curl_easy_strerror(code);
    return fail(text);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(body)};
}

}  // namespace zuvo::platform

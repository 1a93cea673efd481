/*
 * Talks to the analysis service in JSON over HTTP and reduces each exchange to a success flag, an
 * identifier or a verdict. Calls to the service pass through Request, which takes the calling
 * thread's session from GetSession and drops an answer whose status is not 200. An upload asks for
 * the status first, then sends the chunks in order under one upload identifier. A verdict needs a
 * "done" status before the report is fetched. The parsing helpers accept missing or mistyped
 * fields, while a body that is not JSON raises and is caught in the public operations.
 */
#include "engine/cloud/cloud_scanner.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "core/json.h"
#include "core/paths.h"
#include "platform/crypto.h"
#include "platform/filesystem.h"

namespace zuvo {
namespace {

// The identifier as one path segment: only unreserved characters pass
// unchanged, so a name the service made up cannot reach another endpoint.
std::string PathSegment(const std::string& text) {
  // The loop takes unsigned char because isalnum is undefined for negative values and the shift
  // below must give an index of 0 to 15. A slash (0x2F) becomes "%2F" and a space "%20".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The "status" text of a status answer; empty when it has none.
std::string StatusOf(const Json& body) {
  // An array such as [1,2] or a numeric status gives the same empty text as a missing one, so
  // callers have one case to handle.
  if (!body.is_object()) return "";
  auto it = body.find("status");
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Falls back to a shared null for a missing key or a parent that is not an object, so lookups can
// be chained without checks between them. The reference otherwise points into `object`, which must
// outlive it.
const Json& Member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A similar file without a numeric similarity gets the fallback 0 in the verdict rule and so does
// not count.
double NumberOr(const Json& value, double fallback) {
  return value.is_number() ? value.get<double>() : fallback;
}

// The match is case-sensitive and may lie anywhere in the label: "General.Trojan" passes, "general
// clean" does not.
bool ContainsGeneral(const Json& label) {
  return label.is_string() &&
         label.get_ref<const std::string&>().find("General") != std::string::npos;
}

// The verdict rule: malicious when the label names "General" and the
// similar files that count (similarity above 80) are all malicious too.
engine::Verdict VerdictFromReport(const std::string& body) {
  // Raises when the body is not JSON; get_result turns that into an error verdict. `report` must
  // stay alive to the end, since the references below point into it.
  Json report = Json::parse(body);
  const Json& data = Member(report, "data");
  const Json& metadata = Member(data, "metadata");
  const Json& label = Member(metadata, "label");
  const Json& score = Member(metadata, "score");
  const Json& similar = Member(data, "similar");

  bool malicious = ContainsGeneral(label);
  int counted = 0;
  int counted_malicious = 0;
  if (similar.is_array()) {
    for (const Json& entry : similar) {
      // The bound is exclusive: 80 is left out, 81 counts.
      if (NumberOr(Member(entry, "similarity"), 0) > 80) {
        ++counted;
        if (ContainsGeneral(Member(entry, "label"))) ++counted_malicious;
      }
    }
  }
  // With no entry counted the label decides alone. With two counted and one malicious, 1 != 2
  // gives a clean verdict.
  if (!malicious || (counted > 0 && counted_malicious != counted)) return engine::Verdict::Clean();
  // The score as the service wrote the number; anything else reads as 0.
  std::string score_text = score.is_number() ? score.dump() : "0";
  return engine::Verdict::Detected("General:WinPE/Malware." + score_text + "!cl");
}

}  // namespace

CloudScanner::CloudScanner() : CloudScanner(Options{}) {}

CloudScanner::CloudScanner(Options options) : options_(std::move(options)) {}

CloudScanner::~CloudScanner() = default;

// Without a `sleep` function in the options the calling thread really sleeps.
void CloudScanner::Wait(std::chrono::milliseconds duration) const {
  if (options_.sleep) {
    options_.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

platform::HttpSession& CloudScanner::GetSession(const std::string& base_url,
                                                const std::string& api_key) {
  // The lock ends with this call, yet the returned reference stays usable: std::map does not move
  // its entries on insertion, and another running thread works on an entry of its own. The same
  // thread's next call with another URL or key destroys the session it refers to.
  std::lock_guard lock(sessions_mutex_);
  ThreadSession& mine = sessions_[std::this_thread::get_id()];
  if (!mine.session || mine.base_url != base_url || mine.api_key != api_key) {
    platform::HttpSessionOptions session_options;
    session_options.default_headers = {{"X-API-Key", api_key}, {"User-Agent", kUserAgent}};
    session_options.connect_timeout = options_.connect_timeout;
    session_options.read_timeout = options_.read_timeout;
    session_options.trusted_ca_file = options_.trusted_ca_file;
    mine.session = std::make_unique<platform::HttpSession>(std::move(session_options));
    // Recorded only once the new session exists, so if building it raises, the next call still
    // sees a mismatch and tries again.
    mine.base_url = base_url;
    mine.api_key = api_key;
  }
  return *mine.session;
}

std::optional<platform::HttpResponse> CloudScanner::Request(const std::string& method,
                                                            const std::string& endpoint,
                                                            const std::string& base_url,
                                                            const std::string& api_key,
                                                            const RequestExtras& extras) {
  try {
    platform::HttpRequest request{method, base_url + endpoint, extras.headers, extras.form};
    // Sending happens after GetSession has released its mutex, so a slow request does not hold up
    // other threads.
    auto response = GetSession(base_url, api_key).Send(request);
    if (!response || response->status != 200) return std::nullopt;
    return response;
  } catch (...) {
    return std::nullopt;
  }
}

CloudScanner::UploadResult CloudScanner::upload_file(const std::string& file_path,
                                                     const std::string& base_url,
                                                     const std::string& api_key,
                                                     uint64_t chunk_size, bool rescan_wish,
                                                     int attempts,
                                                     const std::optional<std::string>& file_id) {
  if (!file_id || file_id->empty()) return {false, std::nullopt};
  try {
    std::string id = *file_id;
    // No answer, or a status other than the three below, leads on to the upload. A 200 answer that
    // is not JSON raises instead and ends the operation without an identifier.
    if (auto answer =
            Request("GET", "/api/processing_status/" + PathSegment(id), base_url, api_key)) {
      std::string status = StatusOf(Json::parse(answer->body));
      if (status == "done") {
        // The outcome of the rescan request is not passed on; the file counts as uploaded either
        // way.
        if (rescan_wish) rescan(id, base_url, api_key);
        return {true, id};
      }
      if (status == "queued" || status == "processing") return {true, id};
    }

    auto size = platform::FileSize(file_path);
    if (!size || chunk_size == 0) return {false, std::nullopt};
    // Exactly kMaxUploadSize still passes. The refusal keeps the identifier, unlike the failures
    // around it.
    if (*size > kMaxUploadSize) return {false, id};
    // Rounds up: 2500 bytes in chunks of 1000 give 3499 / 1000 = 3, the last one holding 500.
    uint64_t total = (*size + chunk_size - 1) / chunk_size;
    if (total == 0) total = 1;  // an empty file goes as one empty chunk

    uint8_t random[16];
    if (!platform::RandomBytes(random, sizeof random)) return {false, std::nullopt};
    const std::string upload_id = platform::HexLower(random, sizeof random);
    const std::string name = BaseName(file_path);

    std::ifstream in(platform::ToFsPath(file_path), std::ios::binary);
    if (!in) return {false, std::nullopt};
    uint64_t remaining = *size;
    std::string chunk;
    for (uint64_t index = 0; index < total; ++index) {
      size_t length = static_cast<size_t>(std::min(chunk_size, remaining));
      chunk.resize(length);
      // A file that shrank since its size was taken fails here; bytes added since then are not
      // sent.
      if (length > 0 && !in.read(chunk.data(), static_cast<std::streamsize>(length))) {
        return {false, std::nullopt};
      }
      remaining -= length;

      RequestExtras extras;
      extras.headers = {{"X-Chunk-Index", std::to_string(index)},
                        {"X-Total-Chunks", std::to_string(total)},
                        {"X-Upload-ID", upload_id}};
      extras.form = {{"file", name, chunk}};
      std::optional<platform::HttpResponse> answer;
      for (int attempt = 0; attempt < attempts; ++attempt) {
        answer = Request("POST", "/api/upload", base_url, api_key, extras);
        if (answer) break;
        // Doubles from one second: 1000, 2000, 4000 ms, with a wait after the last failed attempt
        // too. The cap of 20 keeps the shift in range for large attempt counts.
        Wait(std::chrono::milliseconds(1000LL << std::min(attempt, 20)));
      }
      if (!answer) return {false, id};

      if (index + 1 == total) {
        // The service may name the file by an identifier of its own.
        Json body = Json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
        const Json& url = Member(body, "url");
        if (url.is_string()) {
          const auto& text = url.get_ref<const std::string&>();
          // Keeps what follows the last slash. Without a slash, rfind gives npos, npos + 1 wraps
          // to 0 and the whole text is taken.
          id = text.substr(text.rfind('/') + 1);
        }
      }
    }
    return {true, id};
  } catch (...) {
    return {false, std::nullopt};
  }
}

engine::Verdict CloudScanner::get_result(const std::optional<std::string>& file_id,
                                         const std::string& base_url, const std::string& api_key,
                                         int polls, std::chrono::milliseconds poll_interval) {
  using engine::Verdict;
  if (!file_id || file_id->empty()) {
    return Verdict::Error(Verdict::ErrorKind::kUnreadable, "cloud: no file identifier");
  }
  try {
    const std::string segment = PathSegment(*file_id);
    bool done = false;
    for (int poll = 0; poll < polls && !done; ++poll) {
      // A request without an answer is not final: it uses up one poll and the loop waits like for
      // a pending file.
      if (auto answer = Request("GET", "/api/processing_status/" + segment, base_url, api_key)) {
        std::string status = StatusOf(Json::parse(answer->body));
        if (status.empty() || status == "error" || status == "failed") {
          return Verdict::Error("cloud: the analysis failed");
        }
        if (status == "done") {
          done = true;
          break;
        }
      }
      // Follows the last poll as well, so a file that never finishes costs polls * poll_interval
      // in waits, 60 seconds with the defaults.
      Wait(poll_interval);
    }
    if (!done) return Verdict::Error(Verdict::ErrorKind::kTimedOut, "cloud: no analysis in time");
    auto report = Request("GET", "/api/report/" + segment, base_url, api_key);
    if (!report) return Verdict::Error("cloud: no report");
    return VerdictFromReport(report->body);
  } catch (const std::exception& e) {
    return Verdict::Error(std::string("cloud: ") + e.what());
  } catch (...) {
    return Verdict::Error("cloud: unknown error");
  }
}

bool CloudScanner::rescan(const std::string& file_id, const std::string& base_url,
                          const std::string& api_key) {
  try {
    auto answer = Request("POST", "/api/rescan/" + PathSegment(file_id), base_url, api_key);
    // Anything but a "success" status counts as refused, and a body that is not JSON ends in the
    // handler below.
    return answer && StatusOf(Json::parse(answer->body)) == "success";
  } catch (...) {
    return false;
  }
}

}  // namespace zuvo

/*
 * Plays an HTTP analysis service for tests: it takes files in chunks, hashes them, and answers
 * status, rescan and report requests from tables the test fills. Requests enter through Handle,
 * which notes what was sent, runs the test's hook and delay, then lets Answer pick the reply and
 * records the request with its status. One mutex guards the tables, the running uploads and the
 * records, because the test and the server's threads both use them. A finished upload feeds its
 * hash into the same status table that later status and rescan requests read.
 */
#include "tests/support/analysis_service.h"

#include <thread>

#include "platform/crypto.h"

namespace zuvo::testing {

// Progress of one unfinished upload, keyed by its upload id. Chunks are hashed as they arrive, so
// next_index must advance strictly by one for the final hash to match the file.
struct AnalysisService::UploadState {
  platform::Sha256 sha;
  int next_index = 0;
  uint64_t size = 0;
};

// Both routes are registered before the server starts, so no early request can miss them.
AnalysisService::AnalysisService(std::string api_key) : api_key_(std::move(api_key)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_.server().Get(R"(/api/.*)", handler);
  server_.server().Post(R"(/api/.*)", handler);
  server_.Start();
}

// Stops the server first, since its handlers use this object's members through `this`.
AnalysisService::~AnalysisService() {
  server_.Stop();
}

// An empty status removes the entry, so the hash is answered with 404 again.
void AnalysisService::SetStatus(const std::string& sha256, const std::string& status) {
  std::lock_guard lock(mutex_);
  if (status.empty()) {
    status_.erase(sha256);
  } else {
    status_[sha256] = status;
  }
}

// A raw answer takes precedence over any status set for the same hash, including one set later or
// by an upload.
void AnalysisService::SetStatusAnswer(const std::string& sha256, int http_status,
                                      const std::string& body) {
  std::lock_guard lock(mutex_);
  status_answers_[sha256] = {http_status, body};
}

void AnalysisService::SetStatusAfterUpload(const std::string& status) {
  std::lock_guard lock(mutex_);
  status_after_upload_ = status;
}

void AnalysisService::SetReport(const std::string& sha256, const std::string& body) {
  std::lock_guard lock(mutex_);
  reports_[sha256] = body;
}

// Counts down across all uploads: with index 1 and times 2, the next two otherwise valid requests
// for chunk 1 get 500 and the third is processed.
void AnalysisService::FailChunk(int index, int times) {
  std::lock_guard lock(mutex_);
  chunk_failures_[index] = times;
}

void AnalysisService::SetLastChunkAnswer(std::optional<std::string> body) {
  std::lock_guard lock(mutex_);
  last_chunk_answer_ = std::move(body);
}

void AnalysisService::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void AnalysisService::SetHook(std::function<void(const Seen&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<AnalysisService::Seen> AnalysisService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int AnalysisService::Count(const std::string& method, const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_) {
    if (r.method == method && r.path.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

std::vector<AnalysisService::Completed> AnalysisService::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void AnalysisService::Handle(const httplib::Request& req, httplib::Response& res) {
  Seen seen;
  seen.method = req.method;
  seen.path = req.path;
  seen.remote_port = req.remote_port;
  seen.api_key = req.get_header_value("X-API-Key");
  seen.user_agent = req.get_header_value("User-Agent");
  seen.chunk_index = req.get_header_value("X-Chunk-Index");
  seen.total_chunks = req.get_header_value("X-Total-Chunks");
  seen.upload_id = req.get_header_value("X-Upload-ID");
  if (req.has_file("file")) {
    auto file = req.get_file_value("file");
    seen.filename = file.filename;
    seen.part_size = file.content.size();
  }
  std::function<void(const Seen&)> hook;
  std::chrono::milliseconds delay;
  {
    // Hook and delay are copied out so that both run unlocked: the hook may call the setters or
    // Count without deadlock, and a delayed request does not hold up others.
    std::lock_guard lock(mutex_);
    hook = hook_;
    delay = delay_;
  }
  if (hook) hook(seen);
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  // Answer expects this lock to be held. A request is recorded only once answered, so one still in
  // its hook or delay is not counted yet.
  std::lock_guard lock(mutex_);
  Answer(req, res, seen);
  seen.answer_status = res.status;
  requests_.push_back(std::move(seen));
}

void AnalysisService::Answer(const httplib::Request& req, httplib::Response& res, Seen& seen) {
  auto json = [&](int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  };
  if (seen.api_key != api_key_) return json(401, {{"error", "unauthorised"}});
  const std::string& path = req.path;
  auto tail = [&](const char* prefix) { return path.substr(std::string(prefix).size()); };

  if (req.method == "GET" && path.rfind("/api/processing_status/", 0) == 0) {
    std::string sha = tail("/api/processing_status/");
    if (auto raw = status_answers_.find(sha); raw != status_answers_.end()) {
      res.status = raw->second.first;
      res.set_content(raw->second.second, "application/json");
      return;
    }
    auto it = status_.find(sha);
    if (it == status_.end()) return json(404, {{"status", "not_found"}});
    return json(200, {{"status", it->second}});
  }
  if (req.method == "POST" && path == "/api/upload") {
    if (!req.has_file("file")) return json(400, {{"error", "no file part"}});
    int index = -1;
    int total = -1;
    try {
      index = std::stoi(seen.chunk_index);
      total = std::stoi(seen.total_chunks);
    } catch (...) {
      return json(400, {{"error", "bad chunk headers"}});
    }
    if (seen.upload_id.size() != 32 || index < 0 || total < 1 || index >= total) {
      return json(400, {{"error", "bad chunk headers"}});
    }
    // Comes before the upload state is touched, so a failed chunk leaves next_index alone and the
    // client can resend the same index.
    if (auto f = chunk_failures_.find(index); f != chunk_failures_.end() && f->second > 0) {
      --f->second;
      return json(500, {{"error", "chunk failed"}});
    }
    auto& state = uploads_[seen.upload_id];
    if (!state) state = std::make_unique<UploadState>();
    // A repeated chunk is refused like a skipped one: after chunk 0 only index 1 is accepted.
    if (state->next_index != index) return json(409, {{"error", "chunk out of order"}});
    const std::string& content = req.get_file_value("file").content;
    state->sha.Update(content.data(), content.size());
    state->size += content.size();
    ++state->next_index;
    // With a total of 3, indexes 0 and 1 return here and index 2 goes on to finish the file.
    if (index + 1 < total) return json(200, {{"status", "chunk received"}});
    std::string sha = state->sha.FinishHex();
    completed_.push_back({sha, state->size, total});
    uploads_.erase(seen.upload_id);
    status_[sha] = status_after_upload_;
    // Replaces only the reply; the upload is already recorded as completed and its status set.
    if (last_chunk_answer_) {
      res.status = 200;
      res.set_content(*last_chunk_answer_, "application/json");
      return;
    }
    return json(200, {{"status", "uploaded"}, {"url", base_url() + "/report/" + sha}});
  }
  if (req.method == "POST" && path.rfind("/api/rescan/", 0) == 0) {
    std::string sha = tail("/api/rescan/");
    if (!status_.count(sha)) return json(404, {{"status", "not_found"}});
    status_[sha] = "queued";
    return json(200, {{"status", "success"}});
  }
  if (req.method == "GET" && path.rfind("/api/report/", 0) == 0) {
    auto it = reports_.find(tail("/api/report/"));
    if (it == reports_.end()) return json(404, {{"error", "no report"}});
    res.status = 200;
    res.set_content(it->second, "application/json");
    return;
  }
  json(404, {{"error", "no such endpoint"}});
}

}  // namespace zuvo::testing

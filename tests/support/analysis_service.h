// A cloud analysis service of our own for tests: the four endpoints the
// client speaks, on loopback (HTTPS where the build has a TLS server), with
// knobs to answer slowly, fail chunks, or report any processing status.
#ifndef ZUVO_TESTS_SUPPORT_ANALYSIS_SERVICE_H_
#define ZUVO_TESTS_SUPPORT_ANALYSIS_SERVICE_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "tests/support/test_https_server.h"

namespace zuvo::testing {

class AnalysisService {
 public:
  // One request as the service saw it.
  struct Seen {
    std::string method;
    std::string path;
    int remote_port = 0;
    std::string api_key;
    std::string user_agent;
    // Upload requests only.
    std::string chunk_index;
    std::string total_chunks;
    std::string upload_id;
    std::string filename;
    size_t part_size = 0;
    int answer_status = 0;
  };
  // A file whose chunks all arrived.
  struct Completed {
    std::string sha256;
    uint64_t size = 0;
    int chunks = 0;
  };

  explicit AnalysisService(std::string api_key);
  ~AnalysisService();
  AnalysisService(const AnalysisService&) = delete;
  AnalysisService& operator=(const AnalysisService&) = delete;

  std::string base_url() const { return server_.base_url(); }
  const std::string& ca_file() const { return server_.ca_file(); }
  const std::string& other_ca_file() const { return server_.other_ca_file(); }
  bool tls() const { return server_.tls(); }

  // The processing status reported for a file; an empty text forgets it
  // (the status query then answers 404).
  void SetStatus(const std::string& sha256, const std::string& status);
  // A raw answer to the status query of a file, in place of the above.
  void SetStatusAnswer(const std::string& sha256, int http_status, const std::string& body);
  // The status a file gets once its upload is complete ("queued" unless set).
  void SetStatusAfterUpload(const std::string& status);
  // The body of the report; without one the report query answers 404.
  void SetReport(const std::string& sha256, const std::string& body);
  // The next `times` attempts of chunk `index` (of any upload) answer 500.
  void FailChunk(int index, int times);
  // The body of the answer to an upload's last chunk; by default a JSON
  // object whose "url" ends in the content's SHA-256.
  void SetLastChunkAnswer(std::optional<std::string> body);
  // Every answer waits this long first.
  void SetDelay(std::chrono::milliseconds delay);
  // Runs on the server's thread for each request before it is answered.
  void SetHook(std::function<void(const Seen&)> hook);

  std::vector<Seen> requests() const;
  // Requests whose method matches and whose path begins with `prefix`.
  int Count(const std::string& method, const std::string& prefix) const;
  std::vector<Completed> completed() const;

 private:
  struct UploadState;
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Answer(const httplib::Request& req, httplib::Response& res, Seen& seen);

  const std::string api_key_;
  TestHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> status_;
  std::map<std::string, std::pair<int, std::string>> status_answers_;
  std::map<std::string, std::string> reports_;
  std::map<int, int> chunk_failures_;
  std::map<std::string, std::unique_ptr<UploadState>> uploads_;
  std::string status_after_upload_ = "queued";
  std::optional<std::string> last_chunk_answer_;
  std::chrono::milliseconds delay_{0};
  std::function<void(const Seen&)> hook_;
  std::vector<Seen> requests_;
  std::vector<Completed> completed_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_ANALYSIS_SERVICE_H_

// Client of the cloud analysis service: uploads files in chunks unless the
// service already knows them, polls a file's processing status, asks for a
// new analysis, and turns the service's report into a verdict. It never
// raises and never logs: every failure is its operation's false result, and
// for a verdict an error, never a clean one.
#ifndef ZUVO_ENGINE_CLOUD_CLOUD_SCANNER_H_
#define ZUVO_ENGINE_CLOUD_CLOUD_SCANNER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/verdict.h"
#include "platform/http_client.h"

namespace zuvo {

class CloudScanner {
 public:
  static constexpr uint64_t kChunkSize = 4194304;        // 4 MiB
  static constexpr uint64_t kMaxUploadSize = 104857600;  // 100 MiB
  static constexpr char kUserAgent[] = "ZUVO-Engine/1.1";

  struct Options {
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds read_timeout{30000};
    // Tests only: the authority the test service's certificate chains to.
    std::string trusted_ca_file;
    // Every wait of the back-off and of the polling goes through this, so
    // tests can record the waits instead of sitting them out.
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  // (success, file identifier); the identifier is absent after an
  // unexpected failure.
  struct UploadResult {
    bool success = false;
    std::optional<std::string> file_id;
  };

  // Body parts and extra headers of one request.
  struct RequestExtras {
    std::vector<platform::HttpHeader> headers;
    std::vector<platform::HttpFormPart> form;
  };

  CloudScanner();
  explicit CloudScanner(Options options);
  CloudScanner(const CloudScanner&) = delete;
  CloudScanner& operator=(const CloudScanner&) = delete;
  ~CloudScanner();

  UploadResult upload_file(const std::string& file_path, const std::string& base_url,
                           const std::string& api_key, uint64_t chunk_size = kChunkSize,
                           bool rescan_wish = false, int attempts = 3,
                           const std::optional<std::string>& file_id = std::nullopt);

  // Detected with the verdict label, clean when the service's report does
  // not call the file malicious, an error when there is no report to go by:
  // no identifier, the service failed or did not finish in time, no answer,
  // or an answer that is not JSON.
  engine::Verdict get_result(const std::optional<std::string>& file_id, const std::string& base_url,
                             const std::string& api_key, int polls = 6,
                             std::chrono::milliseconds poll_interval = std::chrono::seconds(10));

  bool rescan(const std::string& file_id, const std::string& base_url, const std::string& api_key);

  // The answer when its status is 200; nothing for any other status, a
  // transport failure or a time-out.
  std::optional<platform::HttpResponse> Request(const std::string& method,
                                                const std::string& endpoint,
                                                const std::string& base_url,
                                                const std::string& api_key,
                                                const RequestExtras& extras = {});

  // The calling thread's session, made again when the thread calls with
  // another base URL or API key.
  platform::HttpSession& GetSession(const std::string& base_url, const std::string& api_key);

 private:
  struct ThreadSession {
    std::string base_url;
    std::string api_key;
    std::unique_ptr<platform::HttpSession> session;
  };

  void Wait(std::chrono::milliseconds duration) const;

  const Options options_;
  std::mutex sessions_mutex_;  // guards the map only, never a session
  std::map<std::thread::id, ThreadSession> sessions_;
};

}  // namespace zuvo

#endif  // ZUVO_ENGINE_CLOUD_CLOUD_SCANNER_H_

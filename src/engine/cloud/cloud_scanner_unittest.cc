/*
 * Runs the scanner against a test service that records the requests it sees and whose statuses,
 * reports and failures each test sets. The scanner's sleep function is replaced by one that notes
 * the durations, so back-off and polling are checked without waiting. Most tests follow one
 * pattern: prepare the service, call the scanner, then compare its result with the recorded
 * requests and waits. Together they cover chunking, retries, known files, the verdict rule,
 * polling, sessions per thread and certificate checks.
 */
#include "engine/cloud/cloud_scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/json.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "tests/support/analysis_service.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr char kKey[] = "Test-Key-4f1c9a2b7d3e8f6a5b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e";

// Gives each test its own directory, service and scanner. The order of the members matters:
// service_ must exist before scanner_ is built from its CA file, and the recorded waits are
// declared ahead of scanner_ so that they outlive it, because its sleep function writes to them.
class CloudScannerTest : public ::testing::Test {
 protected:
  CloudScannerTest() : service_(kKey), scanner_(MakeOptions(service_.ca_file())) {}

  CloudScanner::Options MakeOptions(const std::string& ca_file) {
    CloudScanner::Options options;
    options.trusted_ca_file = ca_file;
    // Captures the fixture, so options made here must not be used after it is gone. The lock lets
    // scanner calls on several threads record their waits.
    options.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(waits_mutex_);
      waits_.push_back(d);
    };
    return options;
  }

  std::string File(const std::string& name, const std::string& content) {
    return dir_.WriteFile(name, content);
  }

  // resize_file extends the empty file with zeros, which spares the tests from building a 100 MiB
  // string.
  std::string SparseFile(const std::string& name, uint64_t size) {
    std::string path = dir_.WriteFile(name, "");
    std::filesystem::resize_file(platform::ToFsPath(path), size);
    return path;
  }

  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(waits_mutex_);
    return waits_;
  }

  // Failed attempts are included, so a retried chunk appears once for each time it was sent.
  std::vector<testing::AnalysisService::Seen> Uploads() {
    std::vector<testing::AnalysisService::Seen> out;
    for (auto& r : service_.requests()) {
      if (r.path == "/api/upload") out.push_back(r);
    }
    return out;
  }

  // Uses the file's hash as the identifier, as the status lookups in these tests expect. The hash
  // is dereferenced unchecked, so `path` must name a readable file.
  CloudScanner::UploadResult Upload(const std::string& path, uint64_t chunk_size,
                                    bool rescan = false) {
    return scanner_.upload_file(path, service_.base_url(), kKey, chunk_size, rescan, 3,
                                *CalcFileHash(path));
  }

  testing::TempDir dir_;
  testing::AnalysisService service_;
  std::mutex waits_mutex_;
  std::vector<std::chrono::milliseconds> waits_;
  CloudScanner scanner_;
};

TEST_F(CloudScannerTest, SendsChunksWithTheirHeadersAndOneUploadId) {
  // One byte more than a chunk: (1001 + 999) / 1000 = 2 chunks, of 1000 and 1 bytes. The differing
  // last byte makes the hash depend on the order in which the chunks are joined.
  std::string content(1001, 'x');
  content[1000] = 'y';
  std::string path = File("two chunks.exe", content);
  std::string sha = *CalcFileHash(path);

  auto result = Upload(path, 1000);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.file_id, sha);  // the service's "url" ends in the hash

  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  for (size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_EQ(uploads[i].chunk_index, std::to_string(i));
    EXPECT_EQ(uploads[i].total_chunks, "2");
    EXPECT_EQ(uploads[i].upload_id, uploads[0].upload_id);
    EXPECT_EQ(uploads[i].filename, "two chunks.exe");
    EXPECT_EQ(uploads[i].api_key, kKey);
    EXPECT_EQ(uploads[i].user_agent, "ZUVO-Engine/1.1");
  }
  EXPECT_EQ(uploads[0].part_size, 1000u);
  EXPECT_EQ(uploads[1].part_size, 1u);
  // The 16 random bytes are written as two lowercase hex digits each.
  EXPECT_EQ(uploads[0].upload_id.size(), 32u);
  EXPECT_EQ(uploads[0].upload_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(service_.completed().size(), 1u);
  EXPECT_EQ(service_.completed()[0].sha256, sha);

  // A second upload draws a new identifier.
  service_.SetStatus(sha, "");
  // With the status emptied above, the file no longer counts as known; otherwise upload_file would
  // return before sending a chunk.
  Upload(path, 1000);
  auto again = Uploads();
  ASSERT_EQ(again.size(), 4u);
  EXPECT_NE(again[2].upload_id, again[0].upload_id);
  // Successful chunks follow each other without a pause; only failed attempts wait.
  EXPECT_TRUE(waits().empty());
}

// Rounding up gives 0 chunks for 0 bytes, which upload_file raises to 1, so the service still
// receives a request that completes the file.
TEST_F(CloudScannerTest, AnEmptyFileGoesAsOneEmptyChunk) {
  std::string path = File("empty.dll", "");
  EXPECT_TRUE(Upload(path, CloudScanner::kChunkSize).success);
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].total_chunks, "1");
  EXPECT_EQ(uploads[0].part_size, 0u);
}

// Checks both sides of the size limit. 104857600 / 4194304 is exactly 25, so this also shows that
// rounding up adds no empty 26th chunk.
TEST_F(CloudScannerTest, UploadsExactly100MiBIn25ChunksAndNothingLarger) {
  std::string path = SparseFile("limit.bin", CloudScanner::kMaxUploadSize);
  std::string sha = *CalcFileHash(path);
  auto result = Upload(path, CloudScanner::kChunkSize);
  EXPECT_TRUE(result.success);
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 25u);
  EXPECT_EQ(uploads.back().total_chunks, "25");
  EXPECT_EQ(uploads.back().part_size, CloudScanner::kChunkSize);
  ASSERT_EQ(service_.completed().size(), 1u);
  EXPECT_EQ(service_.completed()[0].sha256, sha);
  EXPECT_EQ(service_.completed()[0].size, CloudScanner::kMaxUploadSize);

  // One byte over the limit. The identifier is a made-up one, since the refusal does not depend on
  // the content.
  std::string bigger = SparseFile("bigger.bin", CloudScanner::kMaxUploadSize + 1);
  auto refused = scanner_.upload_file(bigger, service_.base_url(), kKey, CloudScanner::kChunkSize,
                                      false, 3, "f00d");
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.file_id, "f00d");
  // Still the 25 of the first file: the refusal comes after the status query and before any chunk.
  EXPECT_EQ(Uploads().size(), 25u);
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/f00d"), 1);
}

TEST_F(CloudScannerTest, RetriesAFailedChunkAfterTheBackOff) {
  std::string path = File("retry.exe", std::string(2500, 'r'));
  // Chunk 1 fails once. The three chunks of 2500 bytes then take four requests, in the order 0, 1,
  // 1, 2, and only the failed one is followed by a wait.
  service_.FailChunk(1, 1);
  EXPECT_TRUE(Upload(path, 1000).success);
  EXPECT_THAT(waits(), ElementsAre(1000ms));
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_EQ(uploads[1].answer_status, 500);
  EXPECT_EQ(uploads[2].chunk_index, "1");
  EXPECT_EQ(uploads[2].answer_status, 200);
  EXPECT_EQ(service_.completed().size(), 1u);
}

TEST_F(CloudScannerTest, GivesUpOnAChunkAfterItsAttemptsAndSendsNoMore) {
  std::string path = File("broken.exe", std::string(2500, 'b'));
  std::string sha = *CalcFileHash(path);
  // As many failures as Upload allows attempts, so chunk 0 never gets through and chunks 1 and 2
  // must not be sent.
  service_.FailChunk(0, 3);
  auto result = Upload(path, 1000);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.file_id, sha);
  // The third wait follows the last attempt, before upload_file gives up.
  EXPECT_THAT(waits(), ElementsAre(1000ms, 2000ms, 4000ms));
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& u : uploads) EXPECT_EQ(u.chunk_index, "0");
}

TEST_F(CloudScannerTest, KnownFilesAreNotUploadedAgain) {
  std::string path = File("known.exe", "known content");
  std::string sha = *CalcFileHash(path);
  // These three statuses end upload_file right after the query. No rescan was asked for, so "done"
  // must not cause one either.
  for (const char* status : {"queued", "processing", "done"}) {
    SCOPED_TRACE(status);
    service_.SetStatus(sha, status);
    auto result = Upload(path, 1000);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.file_id, sha);
  }
  EXPECT_TRUE(Uploads().empty());
  EXPECT_EQ(service_.Count("POST", "/api/rescan/"), 0);

  // Only a finished file is analysed again on request.
  service_.SetStatus(sha, "processing");
  Upload(path, 1000, /*rescan=*/true);
  EXPECT_EQ(service_.Count("POST", "/api/rescan/"), 0);
  service_.SetStatus(sha, "done");
  EXPECT_TRUE(Upload(path, 1000, /*rescan=*/true).success);
  EXPECT_EQ(service_.Count("POST", "/api/rescan/" + sha), 1);
  EXPECT_TRUE(Uploads().empty());
}

// Complements the known statuses: whatever else the query returns, the file is sent. The list
// covers failed analyses, an object without a status, JSON that is not an object, and an HTTP
// error. The text with the 503 is never parsed, because Request drops the answer first.
TEST_F(CloudScannerTest, OtherStatusesLeadToAnUpload) {
  std::string path = File("other.exe", "other content");
  std::string sha = *CalcFileHash(path);
  struct Case {
    int http_status;
    const char* body;
  };
  const Case cases[] = {{200, R"({"status":"error"})"},
                        {200, R"({"status":"failed"})"},
                        {200, R"({"note":"no status"})"},
                        {200, "[1,2]"},
                        {503, "not json at all"}};
  size_t expected_uploads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service_.SetStatusAnswer(sha, c.http_status, c.body);
    EXPECT_TRUE(Upload(path, 1000).success);
    // The content fits in one chunk, so each case adds exactly one upload.
    EXPECT_EQ(Uploads().size(), ++expected_uploads);
  }
}

// Unlike the 503 above, this answer has status 200, so its body is parsed. The parse raises, and
// upload_file reports failure without an identifier instead of sending the file.
TEST_F(CloudScannerTest, AStatusAnswerThatIsNotJsonIsAFailure) {
  std::string path = File("garbled.exe", "garbled");
  service_.SetStatusAnswer(*CalcFileHash(path), 200, "<html>oops</html>");
  auto result = Upload(path, 1000);
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(result.file_id);
  EXPECT_TRUE(Uploads().empty());
}

TEST_F(CloudScannerTest, TheLastAnswerMayRenameTheFile) {
  std::string path = File("renamed.exe", "renamed");
  service_.SetLastChunkAnswer(R"({"url":"https://cloud.zuvo.example/report/abc123"})");
  // The part after the last slash of "url" replaces the hash that was passed in.
  EXPECT_EQ(Upload(path, 1000).file_id, "abc123");

  // Clears the status left by the first upload, so that the second one sends its chunk and gets
  // the new answer.
  service_.SetStatus(*CalcFileHash(path), "");
  service_.SetLastChunkAnswer("thank you");
  auto result = Upload(path, 1000);
  EXPECT_TRUE(result.success);
  // "thank you" is not JSON, yet the chunk was accepted: the upload succeeds and keeps the hash.
  EXPECT_EQ(result.file_id, *CalcFileHash(path));
}

TEST_F(CloudScannerTest, MissingIdentifierOrFileFails) {
  // The identifier defaults to none, which fails before any request is made.
  EXPECT_FALSE(scanner_.upload_file(File("a.exe", "a"), service_.base_url(), kKey).success);
  // The query for "feed" does not report a known file, so upload_file goes on to take the size,
  // which fails for a missing file.
  auto missing = scanner_.upload_file(dir_.Child("gone.exe"), service_.base_url(), kKey,
                                      CloudScanner::kChunkSize, false, 3, "feed");
  EXPECT_FALSE(missing.success);
  EXPECT_FALSE(missing.file_id);
  EXPECT_EQ(scanner_.get_result(std::nullopt, service_.base_url(), kKey).error_kind(),
            engine::Verdict::ErrorKind::kUnreadable);
  // Only the status query of "gone.exe" went out.
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/feed"), 1);
}

// Each case feeds one report through get_result. The pairs at 80 and 81 pin the exclusive bound: a
// malicious neighbour at 80 cannot help and a clean one at 80 cannot hurt. The score must appear
// as the service wrote it, so 88.5 stays 88.5, and a missing one reads as 0.
TEST_F(CloudScannerTest, VerdictRuleOverReports) {
  struct Case {
    const char* name;
    const char* report;
    engine::Verdict verdict;
  };
  const engine::Verdict clean = engine::Verdict::Clean();
  auto detected = [](const char* label) { return engine::Verdict::Detected(label); };
  const Case cases[] = {
      {"similar 80 clean, 81 clean",
       R"({"data":{"metadata":{"label":"General.Trojan","score":97},
           "similar":[{"similarity":80,"label":"General.X"},{"similarity":81,"label":"Clean"}]}})",
       clean},
      {"similar 80 clean, 81 malicious",
       R"({"data":{"metadata":{"label":"General.Trojan","score":97},
           "similar":[{"similarity":80,"label":"Clean"},{"similarity":81,"label":"General.Y"}]}})",
       detected("General:WinPE/Malware.97!cl")},
      {"no similar entry counts",
       R"({"data":{"metadata":{"label":"General","score":88.5},
           "similar":[{"similarity":80,"label":"Clean"},{"label":"Clean"}]}})",
       detected("General:WinPE/Malware.88.5!cl")},
      {"label without General",
       R"({"data":{"metadata":{"label":"general clean","score":99},
           "similar":[{"similarity":99,"label":"General"}]}})",
       clean},
      {"no metadata", R"({"data":{"similar":[]}})", clean},
      {"no score", R"({"data":{"metadata":{"label":"General"}}})",
       detected("General:WinPE/Malware.0!cl")},
      {"not an object", R"([1,2,3])", clean},
      // No report to go by: never taken for a clean one.
      {"not json", "<html>", engine::Verdict::Error("")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh identifier for each case keeps one case's status and report from reaching the next.
    std::string id = "report" + std::to_string(n++);
    service_.SetStatus(id, "done");
    service_.SetReport(id, c.report);
    engine::Verdict verdict = scanner_.get_result(id, service_.base_url(), kKey);
    // Only kind and label are compared, so the message of an error verdict may differ from the
    // empty one in the table.
    EXPECT_EQ(verdict.kind(), c.verdict.kind());
    EXPECT_EQ(verdict.label(), c.verdict.label());
  }
  // Every case is "done" at its first poll, and get_result leaves the loop before waiting.
  EXPECT_TRUE(waits().empty());
}

TEST_F(CloudScannerTest, PollsUntilDoneAndGivesUpOnFailuresOrTime) {
  const std::string report = R"({"data":{"metadata":{"label":"General","score":90}}})";
  service_.SetReport("late", report);
  service_.SetStatus("late", "queued");
  int polls = 0;
  // Switches the status during the third query. Polls 1 and 2 see "queued" and wait 250 ms each;
  // the third sees "done" and does not wait, hence two waits.
  service_.SetHook([&](const testing::AnalysisService::Seen& seen) {
    if (seen.path == "/api/processing_status/late" && ++polls == 3) {
      service_.SetStatus("late", "done");
    }
  });
  EXPECT_EQ(scanner_.get_result("late", service_.base_url(), kKey, 6, 250ms).label(),
            "General:WinPE/Malware.90!cl");
  EXPECT_THAT(waits(), ElementsAre(250ms, 250ms));
  // The hook refers to the local `polls`, so it is removed before that variable goes out of scope.
  service_.SetHook(nullptr);

  waits_.clear();
  service_.SetReport("never", report);
  service_.SetStatus("never", "processing");
  // Uses the default 6 polls 10 seconds apart, a minute that the recording sleep function skips.
  // The sixth poll is followed by a wait too, and the report is never requested although one is
  // set.
  EXPECT_EQ(scanner_.get_result("never", service_.base_url(), kKey).error_kind(),
            engine::Verdict::ErrorKind::kTimedOut);
  EXPECT_EQ(waits().size(), 6u);
  EXPECT_EQ(waits().back(), 10000ms);
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/never"), 6);
  EXPECT_EQ(service_.Count("GET", "/api/report/never"), 0);

  // A failed analysis or an answer without a status is final: get_result stops at the first poll,
  // without a wait and without asking for the report that is available.
  for (const char* body : {R"({"status":"error"})", R"({"status":"failed"})", R"({"x":1})"}) {
    SCOPED_TRACE(body);
    waits_.clear();
    service_.SetStatusAnswer("bad", 200, body);
    service_.SetReport("bad", report);
    EXPECT_TRUE(scanner_.get_result("bad", service_.base_url(), kKey).error());
    EXPECT_TRUE(waits().empty());
  }
  EXPECT_EQ(service_.Count("GET", "/api/report/bad"), 0);
}

// The three calls differ only in identifier or key, so each refusal has a single cause.
TEST_F(CloudScannerTest, RescanIsAcceptedOnlyWithSuccess) {
  service_.SetStatus("known", "done");
  EXPECT_TRUE(scanner_.rescan("known", service_.base_url(), kKey));
  EXPECT_FALSE(scanner_.rescan("unknown", service_.base_url(), kKey));
  EXPECT_FALSE(scanner_.rescan("known", service_.base_url(), "wrong key"));
}

TEST_F(CloudScannerTest, OnlyStatus200IsAnAnswer) {
  // The body is the same in both halves, so only the HTTP status can make the difference: even
  // another success code such as 201 gives no answer.
  service_.SetStatusAnswer("x", 201, R"({"status":"done"})");
  EXPECT_FALSE(scanner_.Request("GET", "/api/processing_status/x", service_.base_url(), kKey));
  service_.SetStatusAnswer("x", 200, R"({"status":"done"})");
  auto answer = scanner_.Request("GET", "/api/processing_status/x", service_.base_url(), kKey);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"status":"done"})");
}

// Tells connections apart by the client port the service saw. Two calls on one thread must share a
// port; a second thread and a changed key must each bring a new one.
TEST_F(CloudScannerTest, EachThreadKeepsItsOwnConnection) {
  auto status = [&] {
    scanner_.Request("GET", "/api/processing_status/s", service_.base_url(), kKey);
  };
  status();
  status();
  // Joined at once, so the requests arrive in a fixed order and this one is seen[2].
  std::thread([&] { status(); }).join();
  // Another key makes the thread's session again.
  scanner_.Request("GET", "/api/processing_status/s", service_.base_url(), "other key");
  auto seen = service_.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
#ifndef _WIN32
  // WinHTTP under Wine hands an idle pooled connection to any session of the
  // process; libcurl keeps connections per session.
  EXPECT_NE(seen[2].remote_port, seen[0].remote_port);
  EXPECT_NE(seen[3].remote_port, seen[0].remote_port);
#endif
  EXPECT_EQ(seen[2].api_key, kKey);
  EXPECT_EQ(seen[3].api_key, "other key");
}

// Tries a scanner without a CA file of its own and one given an authority that did not issue the
// service's certificate. Both must fail to connect.
TEST_F(CloudScannerTest, AnUntrustedCertificateIsRefused) {
  if (!service_.tls()) GTEST_SKIP() << "the test service has no TLS in this build";
  for (const std::string& ca : {std::string(), service_.other_ca_file()}) {
    CloudScanner untrusting(MakeOptions(ca));
    std::string path = File("secret.exe", "secret");
    auto result = untrusting.upload_file(path, service_.base_url(), kKey, CloudScanner::kChunkSize,
                                         false, 3, "abc");
    EXPECT_FALSE(result.success);
    // One poll is enough: without an answer get_result runs out of polls and returns an error, not
    // a clean verdict.
    EXPECT_TRUE(untrusting.get_result("abc", service_.base_url(), kKey, 1, 1ms).error());
  }
  // Neither the API key nor the file content went out, since no request reached the service, not
  // even the status query.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace zuvo

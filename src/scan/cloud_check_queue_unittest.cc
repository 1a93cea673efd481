/*
 * Offers files to a CloudCheckQueue and then checks what is left behind: the requests and
 * completed uploads the test service has seen, the log entries, and the order of lock changes in a
 * quarantine fake. The fixture joins config, log, scanner and fake to a queue with two workers;
 * some tests build a second queue over the same parts. Since the workers run on their own threads,
 * a test drains the queue before it reads results. Where a file has to stay pending, a Gate set as
 * the service's hook holds the answers until it is opened.
 */
#include "scan/cloud_check_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>

#include "core/paths.h"
#include "lists/quarantine_locks.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"
#include "tests/support/analysis_service.h"
#include "tests/support/test_support.h"

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// One constant serves the service, the config and the searches of the log, so those searches look
// for exactly the key in use.
constexpr char kKey[] = "Cloud-Queue-Test-Key-9Kq2Lm7Np4Rs1Tv8Wx5Yz0Ab3Cd6Ef9Gh2Ij5Kl8Mn1";

// Quarantine locks as the queue sees them: which files are locked, which
// are held for use, and in what order that changed.
class FakeQuarantine : public QuarantineAccess {
 public:
  // Records no event, so the list a test compares starts with the first release or use.
  void Quarantine(const std::string& path) {
    std::lock_guard lock(mutex_);
    locked_.insert(path);
  }
  std::unique_ptr<Use> ReleaseForUse(const std::string& path) override {
    std::lock_guard lock(mutex_);
    // Checked before anything changes: a throwing release leaves the file locked and adds no
    // event.
    if (!throw_text_.empty()) throw std::runtime_error(throw_text_);
    // Erasing from a set gives 1 or 0, which tells whether the path was locked. A path that was
    // not still gets a use, recorded as "use" and "end" instead of "release" and "relock".
    bool released = locked_.erase(path) > 0;
    in_use_.insert(path);
    events_.push_back(released ? "release" : "use");
    return std::make_unique<FakeUse>(*this, path, released);
  }
  bool InUse(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return in_use_.count(path) > 0;
  }
  bool IsLocked(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return locked_.count(path) > 0;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // An empty text turns the throwing off again.
  void ThrowOnRelease(std::string text) {
    std::lock_guard lock(mutex_);
    throw_text_ = std::move(text);
  }

 private:
  // The hold lasts as long as this object. It keeps a reference to its owner, so it has to end
  // before the fake does, and never while the owner's mutex is held, because the destructor takes
  // it.
  class FakeUse : public Use {
   public:
    FakeUse(FakeQuarantine& owner, std::string path, bool released)
        : owner_(owner), path_(std::move(path)), released_(released) {}
    ~FakeUse() override {
      std::lock_guard lock(owner_.mutex_);
      owner_.in_use_.erase(path_);
      // Only what the release unlocked is locked again; otherwise a file that was never
      // quarantined would end up locked after use.
      if (released_) owner_.locked_.insert(path_);
      owner_.events_.push_back(released_ ? "relock" : "end");
    }
    bool released() const override { return released_; }

   private:
    FakeQuarantine& owner_;
    std::string path_;
    bool released_;
  };

  // Mutable so the const readers can lock it too: workers change the sets while the test thread or
  // a service hook reads them.
  mutable std::mutex mutex_;
  std::set<std::string> locked_;
  std::set<std::string> in_use_;
  std::vector<std::string> events_;
  std::string throw_text_;
};

// Holds the service's answers until opened.
class Gate {
 public:
  // Counts the caller before blocking, so WaitForWaiters can see it. The count never goes down: it
  // tells how many have arrived, not how many are still held. After Open a call returns at once,
  // and the 20 s limit keeps a gate that is never opened from hanging the run.
  void Wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Blocked callers and the test thread share this condition variable, so all are woken; waking
    // just one could pick another blocked caller and leave the test waiting.
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [this] { return open_; });
  }
  // Returns after 20 s even if fewer have come and does not report it; the expectations that
  // follow have to show it.
  void WaitForWaiters(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

class CloudCheckQueueTest : public ::testing::Test {
 protected:
  CloudCheckQueueTest()
      : service_(kKey),
        log_(dir_.Child("Report.json")),
        config_(log_, dir_.Child("Config.json")),
        cloud_(CloudOptions(service_.ca_file())),
        queue_({config_, log_, cloud_, quarantine_}) {
    config_.Load();
    // Cleared after the load, so nothing logged up to here counts in tests that expect an empty
    // log.
    log_.Clear(std::nullopt);
    config_.Put("cloud_switch", true);
    config_.Put("api_host", service_.base_url());
    config_.Put("api_key", kKey);
    // Tests that wait for two callers at the gate rely on this number to know that no worker is
    // left free.
    queue_.StartWorkers(2);
  }

  // Hooks capture locals of the test body by reference, and those are gone by now. This body runs
  // before the members are destroyed, so the hook is removed before the queue is taken down.
  ~CloudCheckQueueTest() override { service_.SetHook(nullptr); }

  static CloudScanner::Options CloudOptions(const std::string& ca_file) {
    CloudScanner::Options options;
    options.trusted_ca_file = ca_file;
    // Pauses the scanner takes through this hook cost no time.
    options.sleep = [](std::chrono::milliseconds) {};
    return options;
  }

  // Gives the normalised path, so it can be compared with the source in a log entry and used as
  // the key in the quarantine fake.
  std::string File(const std::string& name, const std::string& content) {
    return *NormPath(dir_.WriteFile(name, content));
  }

  // A timeout fails the test, but the fatal assertion returns only from this helper; the test body
  // carries on.
  void Drain() { ASSERT_TRUE(queue_.WaitIdle(60s)); }

  Json Entries(const std::string& action) {
    Json out = Json::array();
    for (const auto& e : log_.Entries()) {
      if (e["action"] == action) out.push_back(e);
    }
    return out;
  }

  // The order matters: the folder and the service come before the members built from their paths,
  // and the queue comes last, so it is destroyed first, while all it refers to still exists.
  testing::TempDir dir_;
  testing::AnalysisService service_;
  EventLog log_;
  ConfigStore config_;
  CloudScanner cloud_;
  FakeQuarantine quarantine_;
  CloudCheckQueue queue_;
};

TEST_F(CloudCheckQueueTest, AFileOfferedTenTimesWhilePendingIsProcessedOnce) {
  std::string path = File("Sample.exe", "sample content");
  Gate gate;
  service_.SetHook([&](const testing::AnalysisService::Seen&) { gate.Wait(); });
  queue_.cloud_check(path);
  gate.WaitForWaiters(1);  // the first offer is being processed
  for (int i = 0; i < 10; ++i) {
    // Five offers repeat the path and five spell the name in another case; neither kind may cause
    // another status query.
    queue_.cloud_check(i % 2 ? path : JoinPath(ParentPath(path), "sample.EXE"));
  }
  gate.Open();
  Drain();
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/"), 1);
  ASSERT_EQ(service_.completed().size(), 1u);
  EXPECT_EQ(queue_.pending_count(), 0u);
  EXPECT_TRUE(log_.Entries().empty());

  // Once finished it can be offered again; the service's status spares a
  // second upload.
  queue_.cloud_check(path);
  Drain();
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/"), 2);
  EXPECT_EQ(service_.completed().size(), 1u);
}

TEST_F(CloudCheckQueueTest, OffersNeverWaitForTheService) {
  Gate gate;
  service_.SetHook([&](const testing::AnalysisService::Seen&) { gate.Wait(); });
  for (int i = 0; i < 5; ++i) {
    std::string n = std::to_string(i);
    queue_.cloud_check(File("f" + n + ".dll", "content " + n));
  }
  gate.WaitForWaiters(2);  // both workers are held by the service
  // Files being processed count as pending too: two held at the gate and three still waiting make
  // five.
  EXPECT_EQ(queue_.pending_count(), 5u);
  EXPECT_FALSE(queue_.WaitIdle(0ms));
  gate.Open();
  Drain();
  EXPECT_EQ(service_.completed().size(), 5u);
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/"), 5);
}

TEST_F(CloudCheckQueueTest, WithTheSwitchOffNothingReachesTheServiceOrTheLog) {
  config_.Put("cloud_switch", false);
  std::string path = File("off.exe", "off");
  quarantine_.Quarantine(path);
  queue_.cloud_check(path);
  Drain();
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_TRUE(log_.Entries().empty());
  // The switch is looked at before the quarantine: the locked file was not even released.
  EXPECT_TRUE(quarantine_.events().empty());
  EXPECT_EQ(queue_.pending_count(), 0u);

  // The switch is read when a file is processed, not when it is offered.
  config_.Put("cloud_switch", true);
  queue_.cloud_check(path);
  Drain();
  EXPECT_EQ(service_.completed().size(), 1u);
}

// With cloud checks off a worker drops what waits and rests before looking
// again (a scan offers thousands of files a second). A file offered during
// the rest is still judged by the switch as it is when the worker gets to it.
TEST_F(CloudCheckQueueTest, AFileOfferedWhileOffIsSentIfTheSwitchIsOnWhenItsTurnComes) {
  config_.Put("cloud_switch", false);
  // The rest must outlast writing and offering the second file and turning the switch on; if it
  // were too short, the worker could look while the switch is still off and drop the file.
  CloudCheckQueue resting({config_, log_, cloud_, quarantine_, std::chrono::milliseconds(1500)});
  resting.StartWorkers(1);  // a second worker would still be waiting, awake
  std::string first = File("first.exe", "first");
  resting.cloud_check(first);
  ASSERT_TRUE(resting.WaitIdle(60s));  // dropped; the workers rest now
  std::string second = File("second.exe", "second");
  resting.cloud_check(second);
  EXPECT_EQ(resting.pending_count(), 1u);
  config_.Put("cloud_switch", true);
  ASSERT_TRUE(resting.WaitIdle(60s));
  ASSERT_EQ(service_.completed().size(), 1u);
  EXPECT_EQ(resting.pending_count(), 0u);
}

TEST_F(CloudCheckQueueTest, MissingAndVanishedFilesAreDroppedSilently) {
  queue_.cloud_check(dir_.Child("never-there.exe"));
  queue_.cloud_check(dir_.path());  // a folder exists but is no file
  Drain();

  std::string path = File("vanishing.exe", "soon gone");
  Gate gate;
  service_.SetHook([&](const testing::AnalysisService::Seen&) { gate.Wait(); });
  // Two blockers occupy both workers, so the third file is still waiting when it is deleted.
  queue_.cloud_check(File("blocker1.exe", "1"));
  queue_.cloud_check(File("blocker2.exe", "2"));
  gate.WaitForWaiters(2);
  queue_.cloud_check(path);
  ASSERT_TRUE(platform::RemoveFile(path));
  gate.Open();
  Drain();
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/"), 2);
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(CloudCheckQueueTest, SizeLimitsOfTheSettingAndOfTheService) {
  config_.Put("size", 100);
  // The limit is inclusive: with 100 set, 101 bytes are turned away and 100 bytes pass.
  std::string big = File("big.exe", std::string(101, 'b'));
  queue_.cloud_check(big);
  queue_.cloud_check(File("small.exe", std::string(100, 's')));
  Drain();
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/"), 1);
  EXPECT_TRUE(log_.Entries().empty());

  // Within the setting but above the service's limit: asked about, not
  // uploaded, reported as a failed upload.
  config_.Put("size", 268435456);
  std::string huge = File("huge.bin", "");
  // Sets the length one byte above the service's limit without the test having to build the
  // content.
  std::filesystem::resize_file(platform::ToFsPath(huge), CloudScanner::kMaxUploadSize + 1);
  queue_.cloud_check(huge);
  Drain();
  EXPECT_EQ(service_.Count("GET", "/api/processing_status/"), 2);
  // This one upload is the 100-byte file's; the huge file added a status query only.
  EXPECT_EQ(service_.Count("POST", "/api/upload"), 1);
  Json failed = Entries("Cloud API");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["detail"], "Failed");
  EXPECT_EQ(failed[0]["source"], huge);
  EXPECT_EQ(failed[0]["success"], false);
}

// True only for a file that reached the service whole.
TEST_F(CloudCheckQueueTest, PerformCloudScanSaysWhetherTheFileWasSubmitted) {
  std::string file = File("sent.exe", "sent");
  EXPECT_TRUE(queue_.perform_cloud_scan(file));
  EXPECT_FALSE(queue_.perform_cloud_scan(dir_.Child("missing.exe")));

  config_.Put("size", 1);
  EXPECT_FALSE(queue_.perform_cloud_scan(file)) << "above the size limit";
  config_.Put("size", 268435456);

  service_.FailChunk(0, 3);
  EXPECT_FALSE(queue_.perform_cloud_scan(File("failing.exe", "fails")));

  config_.Put("cloud_switch", false);
  EXPECT_FALSE(queue_.perform_cloud_scan(file));
}

TEST_F(CloudCheckQueueTest, AQuarantinedFileIsReleasedDuringUploadAndLockedAgain) {
  std::string path = File("quarantined.exe", "held");
  quarantine_.Quarantine(path);
  std::vector<bool> released_when_seen;
  std::mutex seen_mutex;
  service_.SetHook([&](const testing::AnalysisService::Seen&) {
    // The hook runs outside the test thread, so it records under a mutex and the test compares
    // after draining.
    std::lock_guard lock(seen_mutex);
    released_when_seen.push_back(quarantine_.InUse(path) && !quarantine_.IsLocked(path));
  });
  queue_.cloud_check(path);
  Drain();
  EXPECT_EQ(service_.completed().size(), 1u);
  EXPECT_THAT(released_when_seen, ElementsAre(true, true));  // status query and upload
  EXPECT_THAT(quarantine_.events(), ElementsAre("release", "relock"));
  EXPECT_TRUE(quarantine_.IsLocked(path));
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(CloudCheckQueueTest, TheLockTableGetsItsLocksBackAndTheRelockPassKeepsOff) {
  std::string held = File("held.exe", "held content");
  std::string failing = File("held-fail.exe", "failing content");
  // Hashed before the file is locked; compared at the end with what the service received.
  std::string held_sha = *CalcFileHash(held);
  QuarantineLocks locks(log_, platform::FileLocker::Create(dir_.path()));
  auto access = QuarantineAccessOver(locks);
  CloudCheckQueue queue({config_, log_, cloud_, *access});
  queue.StartWorkers(1);
  locks.lock_file(held, true);
  locks.lock_file(failing, true);
  ASSERT_TRUE(locks.IsLocked(held));
  ASSERT_TRUE(locks.IsLocked(failing));

  const Json quarantine =
      Json::array({{{"file", held}, {"time", 1.0}}, {{"file", failing}, {"time", 1.0}}});
  std::mutex seen_mutex;
  std::vector<bool> locked_during_upload;
  service_.SetHook([&](const testing::AnalysisService::Seen& seen) {
    // Status queries are passed over, so the list holds one value for each upload attempt.
    if (seen.path != "/api/upload") return;
    locks.RelockPass(quarantine);  // a pass in the middle of the upload
    std::lock_guard lock(seen_mutex);
    locked_during_upload.push_back(locks.IsLocked(seen.filename == "held.exe" ? held : failing));
  });
  // The failing file is offered first to a single worker, so it uses up the three refusals and the
  // held file then goes through.
  service_.FailChunk(0, 3);
  queue.cloud_check(failing);
  queue.cloud_check(held);
  ASSERT_TRUE(queue.WaitIdle(60s));
  service_.SetHook(nullptr);

  // Three refused attempts for the failing file and one upload of the held file make four; the
  // relock pass locked neither in between.
  EXPECT_THAT(locked_during_upload, ElementsAre(false, false, false, false));
  EXPECT_TRUE(locks.IsLocked(held));
  EXPECT_TRUE(locks.IsLocked(failing));
  ASSERT_EQ(service_.completed().size(), 1u);
  EXPECT_EQ(service_.completed()[0].sha256, held_sha);
  Json failed = Entries("Cloud API");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["source"], failing);
  EXPECT_TRUE(Entries("lock_file").empty());
  EXPECT_TRUE(Entries("unlock_file").empty());
}

TEST_F(CloudCheckQueueTest, AFailedUploadLocksAgainAndWarnsWithoutTheKey) {
  std::string path = File("failing.exe", "fails");
  quarantine_.Quarantine(path);
  service_.FailChunk(0, 3);
  queue_.cloud_check(path);
  Drain();
  EXPECT_EQ(service_.Count("POST", "/api/upload"), 3);
  EXPECT_THAT(quarantine_.events(), ElementsAre("release", "relock"));
  EXPECT_TRUE(quarantine_.IsLocked(path));
  Json failed = Entries("Cloud API");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["source"], path);

  // A file above the size limit is locked again as well.
  config_.Put("size", 1);
  queue_.cloud_check(path);
  Drain();
  // Events add up over both offers. The second pair shows that the lock is released, and given
  // back, even for a file the size limit turns away: 5 bytes against a limit of 1.
  EXPECT_THAT(quarantine_.events(), ElementsAre("release", "relock", "release", "relock"));
  EXPECT_TRUE(quarantine_.IsLocked(path));

  EXPECT_EQ(log_.Entries().dump().find(kKey), std::string::npos);
}

TEST_F(CloudCheckQueueTest, AnUntrustedServiceIsAFailedUploadAndNoKeyIsLeaked) {
  if (!service_.tls()) GTEST_SKIP() << "the test service has no TLS in this build";
  // This scanner accepts a different certificate authority, so the connection fails before any
  // request is sent, which is why the service's list stays empty.
  CloudScanner untrusting(CloudOptions(service_.other_ca_file()));
  CloudCheckQueue queue({config_, log_, untrusting, quarantine_});
  queue.StartWorkers(1);
  queue.cloud_check(File("mitm.exe", "mitm"));
  ASSERT_TRUE(queue.WaitIdle(60s));
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(Entries("Cloud API").size(), 1u);
  // Written out first, so the search covers the file on disk and not just the entries in memory.
  ASSERT_TRUE(log_.FlushIfDirty());
  EXPECT_EQ(platform::ReadFileText(log_.file())->find(kKey), std::string::npos);
}

TEST_F(CloudCheckQueueTest, AnEscapingFailureIsLoggedWithoutTheKeyAndWorkersGoOn) {
  // The exception text itself carries the key, so the log entry shows whether it is masked on the
  // way.
  quarantine_.ThrowOnRelease(std::string("lock table broken near ") + kKey);
  queue_.cloud_check(File("one.exe", "one"));
  Drain();
  Json warned = Entries("perform_cloud_scan");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["success"], false);
  EXPECT_EQ(warned[0]["detail"], "lock table broken near ****");

  quarantine_.ThrowOnRelease("");
  queue_.cloud_check(File("two.exe", "two"));
  Drain();
  // The one completed upload is the second file's: the first failed at the release, and the
  // exception did not end the workers.
  EXPECT_EQ(service_.completed().size(), 1u);
}

}  // namespace
}  // namespace zuvo

// Tells the user when a newer release exists and offers its release page.
// The program never updates itself. The release service answers the
// configured `update_url` with the latest release as JSON ("tag_name",
// "name", "html_url"), whatever the HTTP status.
//
// Threading: check_update runs on the caller's thread; tray_check_update
// runs the check and its dialogs on a thread of its own and returns at once.
// Stop joins that thread and must not be called from it.
#ifndef ZUVO_APP_UPDATE_CHECK_H_
#define ZUVO_APP_UPDATE_CHECK_H_

#include <chrono>
#include <functional>
#include <string>

#include "core/config_store.h"
#include "core/json.h"
#include "core/worker_pool.h"

namespace zuvo {

class MainWindow;

// True when version `a` is the same as `b` or later: a leading "v" (and the
// blanks after it) dropped, then every run of digits compared as a number,
// left to right; a sequence that continues another is the later one.
bool compare_versions(const std::string& a, const std::string& b);

// The "FileVersion" string of a PE file's version resource, or "0.0.0.0".
std::string get_file_version(const std::string& file_path);

// The releases page when an answer names none: the address asked with a
// final "/latest" taken off.
std::string ReleasesPage(const std::string& update_url);

class UpdateCheck {
 public:
  struct Deps {
    ConfigStore& config;
    MainWindow& window;
    // Opens the release page in the browser.
    std::function<bool(const std::string& url)> open_url;
    // Tests only: the authority the test service's certificate chains to.
    std::string trusted_ca_file;
    std::chrono::milliseconds timeout{10000};
  };

  explicit UpdateCheck(Deps deps) : deps_(std::move(deps)) {}
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;
  ~UpdateCheck() { Stop(); }

  // {"has_update", "latest", "current", "url"}, or {"error": true} when no
  // release could be read.
  Json check_update();
  // The tray's "check for updates": the check, then a box saying what it
  // found, in the configured language; returns at once.
  void tray_check_update();
  // The same on the calling thread.
  void RunTrayFlow();
  void Stop() { threads_.Stop(); }

 private:
  Deps deps_;
  ThreadGroup threads_;
};

}  // namespace zuvo

#endif  // ZUVO_APP_UPDATE_CHECK_H_

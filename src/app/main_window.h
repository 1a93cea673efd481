// The main window as the rest of the program sees it: the page's events
// (queued in batches or delivered at once), the window's own operations, and
// the system dialogs shown on the page's behalf. Without a window host
// nothing reaches a page and every dialog answers as cancelled.
//
// Threading: every method may be called from any thread. Stop joins the
// dispatcher and the drop threads; it must not be called from them.
#ifndef ZUVO_APP_MAIN_WINDOW_H_
#define ZUVO_APP_MAIN_WINDOW_H_

#include <atomic>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/page_event.h"
#include "core/ui_event_queue.h"
#include "core/worker_pool.h"
#include "platform/window_host.h"

namespace zuvo {

inline constexpr char kWindowTitle[] = "ZUVO Security";

class MainWindow {
 public:
  explicit MainWindow(EventLog& log) : log_(log) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() { Stop(); }

  // The host stays owned by the caller and must outlive this object or be
  // unset first. From any thread: events reach the host from the dispatcher
  // and from senders' own threads, and this waits until none is on its way
  // to the old host, which the caller may then destroy.
  void SetHost(platform::WindowHost* host);
  bool HasWindow() const { return host_.load() != nullptr; }
  // How components reach the page.
  PageLink Link();

  // Starts the thread that delivers queued events.
  void StartDispatcher();
  void Stop();

  void Post(PageEvent event);
  bool Send(const PageEvent& event);

  // ---- Page operations ----
  void minimize();
  void hide_window();
  void restore_from_tray();
  bool show_alert(const std::string& title, const std::string& message,
                  const std::string& style = "info");
  bool show_confirm(const std::string& title, const std::string& message);
  std::vector<std::string> select_files();
  std::vector<std::string> select_folder();
  // False when no picker can be shown (no window, or no dialog program): the
  // page then asks for paths itself.
  bool has_pickers() const;
  // Hands the dropped paths (items without one are skipped) to the page's
  // triggerContextScan on a thread of its own; returns at once.
  void on_drop(const std::vector<std::optional<std::string>>& dropped_paths);
  // Hands one path to the page for a scan, with "/" for "\"; false when no
  // page took it.
  bool trigger_context_scan(const std::string& path);
  // The same on a thread of its own; returns at once. When no page took
  // it, `untaken` gets the path (may be null).
  void HandToPageLater(const std::string& path,
                       std::function<void(const std::string&)> untaken = nullptr);

  // The save dialog; nothing when cancelled or without a window.
  std::optional<std::string> ChooseSaveFile(const std::string& suggested_name);
  // Shutdown steps: hide, and later destroy, the window.
  void HideForShutdown();
  void DestroyForShutdown();

 private:
  bool Deliver(const std::vector<PageEvent>& batch);

  EventLog& log_;
  std::atomic<platform::WindowHost*> host_{nullptr};
  std::shared_mutex delivering_;  // held shared while events go to the host
  UiEventQueue queue_;
  ThreadGroup threads_;  // the dispatcher and drop handlers
};

}  // namespace zuvo

#endif  // ZUVO_APP_MAIN_WINDOW_H_

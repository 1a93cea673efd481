#include "app/main_window.h"

#include "core/paths.h"
#include "platform/single_instance.h"

namespace zuvo {

// The callbacks capture this object by pointer, so a link must not be used after the object is
// gone.
PageLink MainWindow::Link() {
  return PageLink{[this] { return HasWindow(); }, [this](PageEvent e) { Post(std::move(e)); },
                  [this](const PageEvent& e) { return Send(e); }};
}

void MainWindow::StartDispatcher() {
  threads_.Start([this](const StopSignal& stop) {
    queue_.Run(stop, [this](const std::vector<PageEvent>& batch) { return Deliver(batch); });
  });
}

void MainWindow::Stop() {
  threads_.Stop();
}

void MainWindow::SetHost(platform::WindowHost* host) {
  // The exclusive lock is granted only when no Deliver holds the shared side, so none can still be
  // using the old pointer.
  std::unique_lock lock(delivering_);
  host_.store(host);
}

bool MainWindow::Deliver(const std::vector<PageEvent>& batch) {
  std::shared_lock lock(delivering_);
  platform::WindowHost* host = host_.load();
  if (!host || batch.empty()) return false;
  try {
    return host->DeliverEvents(EventBatchText(batch));
  } catch (...) {
    // A throwing host counts as not delivered, and the exception does not end the dispatcher
    // thread.
    return false;
  }
}

void MainWindow::Post(PageEvent event) {
  // Without a host the event is dropped here instead of waiting in the queue for a later one.
  if (HasWindow()) queue_.Push(std::move(event));
}

bool MainWindow::Send(const PageEvent& event) {
  return Deliver({event});
}

void MainWindow::minimize() {
  if (auto* host = host_.load()) host->Minimize();
}

void MainWindow::hide_window() {
  if (auto* host = host_.load()) host->Hide();
}

void MainWindow::restore_from_tray() {
  if (auto* host = host_.load()) {
    host->Restore();
    host->Show();
    platform::BringInstanceToFront(kWindowTitle);
  }
}

bool MainWindow::show_alert(const std::string& title, const std::string& message,
                            const std::string& style) {
  unsigned flags = style == "error"     ? platform::kMbIconError
                   : style == "warning" ? platform::kMbIconWarning
                                        : platform::kMbIconInformation;
  if (auto* host = host_.load()) host->MessageBox(title, message, flags);
  return true;
}

bool MainWindow::show_confirm(const std::string& title, const std::string& message) {
  auto* host = host_.load();
  // No host gives false, the same as any answer other than Yes.
  return host && host->MessageBox(title, message, platform::kMbYesNoQuestion) == platform::kIdYes;
}

std::vector<std::string> MainWindow::select_files() {
  auto* host = host_.load();
  return host ? host->OpenFiles() : std::vector<std::string>{};
}

std::vector<std::string> MainWindow::select_folder() {
  auto* host = host_.load();
  return host ? host->SelectFolder() : std::vector<std::string>{};
}

bool MainWindow::has_pickers() const {
  auto* host = host_.load();
  return host && host->HasPickers();
}

void MainWindow::on_drop(const std::vector<std::optional<std::string>>& dropped_paths) {
  threads_.Start([this, dropped_paths] {
    try {
      Json paths = Json::array();
      for (const auto& p : dropped_paths) {
        if (p && !p->empty()) paths.push_back(*p);
      }
      // The list is wrapped once more so that the hook gets it as a single argument: two files go
      // out as [["a","b"]].
      if (!paths.empty()) Send({"triggerContextScan", Json::array({paths})});
    } catch (const std::exception& e) {
      log_.Warn("on_drop", e.what());
    }
  });
}

bool MainWindow::trigger_context_scan(const std::string& path) {
  return Send({"triggerContextScan", Json::array({PagePath(path)})});
}

void MainWindow::HandToPageLater(const std::string& path,
                                 std::function<void(const std::string&)> untaken) {
  threads_.Start([this, path, untaken = std::move(untaken)] {
    if (!trigger_context_scan(path) && untaken) untaken(path);
  });
}

std::optional<std::string> MainWindow::ChooseSaveFile(const std::string& suggested_name) {
  auto* host = host_.load();
  if (!host) return std::nullopt;
  std::vector<std::string> chosen = host->SaveFile(suggested_name);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

void MainWindow::HideForShutdown() {
  if (auto* host = host_.load()) {
    try {
      host->Hide();
    } catch (...) {
      log_.WarnCaught("hide_window");
    }
  }
}

void MainWindow::DestroyForShutdown() {
  if (auto* host = host_.load()) host->Destroy();
}

}  // namespace zuvo

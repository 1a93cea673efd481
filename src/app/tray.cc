/*
 * Puts an icon with a menu in the desktop tray and turns log entries about blocks into desktop
 * notifications. Menu choices come back through the icon's callbacks to RunItem, which calls the
 * functions given in the Deps or the update check set later. A block passes through NoteBlock,
 * which picks a title by action, has BlockNotice choose the message and its parameters, and hands
 * both texts to the icon. The icon, the update check and the two show/stop flags are shared under
 * mutex_, while localized texts and the menu's callbacks are handled outside it.
 */
#include "app/tray.h"

#include <map>
#include <utility>

namespace zuvo {
namespace {

// These ids are at once the keys of TrayMenuKeys, the ids Menu gives its items and what RunItem
// compares, so an item must be known in all three places.
constexpr char kOpen[] = "open_ui";
constexpr char kOptimize[] = "optimize_mem";
constexpr char kUpdate[] = "check_update";
constexpr char kExit[] = "exit_app";

}  // namespace

// The menu items' catalogue keys, by item.
const std::map<std::string, std::string>& TrayMenuKeys() {
  static const std::map<std::string, std::string> keys = {
      {kOpen, "tray.open"}, {kOptimize, "tray.optimize"}, {kUpdate, "tray.update"}, {kExit, "tray.exit"}};
  return keys;
}

// The notification title of each block, by the log action.
const std::map<std::string, std::string>& BlockTitleKeys() {
  static const std::map<std::string, std::string> keys = {
      {"Process Block", "block.process"}, {"Process DLL Block", "block.module"},
      {"File Block", "block.file"},       {"Network Block", "block.network"},
      {"Driver Block", "block.driver"},   {"System Block", "block.system"}};
  return keys;
}

Tray::Tray(Deps deps) : deps_(std::move(deps)) {}

Tray::~Tray() {
  // The icon's callbacks capture this, so the icon has to be gone before the members they use are
  // destroyed.
  Stop();
}

void Tray::SetUpdateCheck(std::function<void()> check) {
  {
    std::lock_guard lock(mutex_);
    update_check_ = std::move(check);
  }
  // Called after the lock is released, because RefreshMenu and the Menu it calls both take mutex_
  // themselves. An empty check takes the update item out of a menu already shown.
  RefreshMenu();
}

std::string Tray::get_tray_text(const std::string& key) const {
  auto it = TrayMenuKeys().find(key);
  // An unknown key gives an empty text; "check_update", for instance, is looked up as
  // "tray.update".
  if (it == TrayMenuKeys().end()) return {};
  return deps_.config.LocalText(it->second);
}

std::vector<platform::TrayMenuItem> Tray::Menu() const {
  bool can_check;
  {
    std::lock_guard lock(mutex_);
    can_check = static_cast<bool>(update_check_);
  }
  std::vector<platform::TrayMenuItem> items;
  items.push_back({kOpen, get_tray_text(kOpen), true});
  items.push_back({kOptimize, get_tray_text(kOptimize)});
  // Never an item that does nothing.
  if (can_check) items.push_back({kUpdate, get_tray_text(kUpdate)});
  items.push_back({kExit, get_tray_text(kExit)});
  return items;
}

void Tray::RunItem(const std::string& id) {
  if (id == kOpen) {
    if (deps_.open) deps_.open();
  } else if (id == kOptimize) {
    if (deps_.optimize_memory) deps_.optimize_memory();
  } else if (id == kUpdate) {
    // Copied under the lock and run outside it, so the check may itself call methods that take
    // mutex_, and replacing it meanwhile does not disturb the running copy.
    std::function<void()> check;
    {
      std::lock_guard lock(mutex_);
      check = update_check_;
    }
    if (check) check();
  } else if (id == kExit) {
    if (deps_.exit) deps_.exit();
  }
}

void Tray::show_tray() {
  // The texts read the configuration: worked out before our lock is taken.
  std::vector<platform::TrayMenuItem> items = Menu();
  std::string why;
  {
    std::lock_guard lock(mutex_);
    // One attempt per object: tried_ stays set after a failure, so later calls neither retry nor
    // warn again, and after Stop no icon can appear.
    if (tried_ || stopped_) return;
    tried_ = true;
    platform::TrayOptions options;
    options.name = "ZUVO";
    options.tooltip = "ZUVO Security";
    options.icon_file = deps_.icon_file;
    options.on_item = [this](const std::string& id) { RunItem(id); };
    options.on_activate = [this] { RunItem(kOpen); };
    icon_ = platform::TrayIcon::Create(std::move(options), std::move(items), &why);
    if (icon_) return;
  }
  deps_.log.Warn("show_tray", why);
}

bool Tray::shown() const {
  std::lock_guard lock(mutex_);
  return icon_ != nullptr && icon_->Shown();
}

void Tray::RefreshMenu() {
  std::vector<platform::TrayMenuItem> items = Menu();
  std::lock_guard lock(mutex_);
  if (icon_) icon_->SetMenu(std::move(items));
}

bool Tray::show_notification(const std::string& title, const std::string& message) {
  std::string error;
  {
    std::lock_guard lock(mutex_);
    // No icon means not yet shown, failed to start, or already stopped.
    if (!icon_) return false;
    if (icon_->Notify(title, message, &error)) return true;
  }
  // A desktop without notifications is no failure worth a warning each time.
  if (!error.empty()) deps_.log.Warn("show_notification", error);
  return false;
}

void Tray::trigger_block_notification(const std::string& action, const std::string& source,
                                      const Json& target, const Json& code) {
  Json entry = {{"action", action}, {"source", source}};
  // A target that is not a string is left out, and BlockNotice then reads it as empty.
  if (target.is_string()) entry["target"] = target;
  NoteBlock(entry);
}

// What a notice says of a block: the program that was stopped and the file
// that made it so, or what was refused or put right.
std::pair<std::string, Json> BlockNotice(const Json& entry) {
  // A field that is missing or not a string reads as empty, so incomplete entries still get a
  // notice.
  auto text = [&](const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string action = text("action"), source = text("source"), target = text("target");
  const std::string detail = text("detail");
  if (action == "File Block") return {"notice.file_quarantined", {{"file", source}}};
  if (action == "Network Block") {
    return {"notice.network_stopped", {{"program", source}, {"address", target}}};
  }
  if (action == "System Block") return {"notice.system_restored", {{"what", source}}};
  if (action == "Driver Block") {
    return {"notice.driver_stopped", {{"program", source}, {"file", target}}};
  }
  // Process blocks: the source is the file detected, the target the program.
  if (detail == "exec_refused") return {"notice.exec_refused", {{"file", source}}};
  if (detail == "open_refused") {
    return {"notice.open_refused", {{"file", source}, {"program", target}}};
  }
  // With source "a.dll" and target "b.exe" the notice names b.exe as the program and a.dll as the
  // file. With no target, or the same one, only the source is named, as the program.
  if (target.empty() || target == source) return {"notice.program_stopped", {{"program", source}}};
  return {"notice.program_stopped_for", {{"program", target}, {"file", source}}};
}

void Tray::NoteBlock(const Json& entry) {
  if (!entry.is_object()) return;
  auto action = entry.find("action");
  if (action == entry.end() || !action->is_string()) return;
  auto title = BlockTitleKeys().find(action->get<std::string>());
  // The title table is also the filter: an entry whose action is not in it gives no notification.
  if (title == BlockTitleKeys().end()) return;
  auto [key, params] = BlockNotice(entry);
  std::string heading = deps_.config.LocalText(title->second);
  std::string message = deps_.config.LocalText(key, params);
  std::lock_guard lock(mutex_);
  if (icon_) icon_->Notify(heading, message, nullptr);
}

void Tray::Stop() {
  std::unique_ptr<platform::TrayIcon> icon;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Moving the icon out leaves icon_ null, so calls arriving during the shutdown find no icon,
    // and a second Stop, as from the destructor, has nothing to do.
    icon = std::move(icon_);
  }
  // Outside the lock: the icon waits for its thread, whose menu actions may
  // be asking for a notification.
  icon.reset();
}

}  // namespace zuvo

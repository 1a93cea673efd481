#include "app/bridge.h"

#include <algorithm>
#include <map>

#include "app/about.h"
#include "app/engine_startup.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "app/window_api.h"
#include "core/config_schema.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "lists/named_lists.h"
#include "platform/file_lock.h"
#include "protect/popup_interception.h"
#include "scan/scan_jobs.h"
#include "scan/scan_results.h"
#include "tools/junk_cleaner.h"
#include "tools/memory_optimizer.h"
#include "tools/process_views.h"
#include "tools/startup_manager.h"
#include "tools/system_repair.h"

namespace zuvo {

// The component behind each method row.
template <>
MainWindow& BridgeTarget<MainWindow>(WindowAPI& app) {
  return app.window();
}
template <>
EngineStartup& BridgeTarget<EngineStartup>(WindowAPI& app) {
  return app.engine();
}
template <>
ConfigStore& BridgeTarget<ConfigStore>(WindowAPI& app) {
  return app.config();
}
template <>
EventLog& BridgeTarget<EventLog>(WindowAPI& app) {
  return app.log();
}
template <>
NamedLists& BridgeTarget<NamedLists>(WindowAPI& app) {
  return app.lists();
}
template <>
protect::PopupInterception& BridgeTarget<protect::PopupInterception>(WindowAPI& app) {
  return app.popups();
}
template <>
ScanJobs& BridgeTarget<ScanJobs>(WindowAPI& app) {
  return app.scan_jobs();
}
template <>
ScanResults& BridgeTarget<ScanResults>(WindowAPI& app) {
  return app.scan_results();
}
template <>
tools::ProcessViews& BridgeTarget<tools::ProcessViews>(WindowAPI& app) {
  return app.process_views();
}
template <>
tools::SystemRepair& BridgeTarget<tools::SystemRepair>(WindowAPI& app) {
  return app.system_repair();
}
template <>
tools::JunkCleaner& BridgeTarget<tools::JunkCleaner>(WindowAPI& app) {
  return app.junk_cleaner();
}
template <>
tools::StartupManager& BridgeTarget<tools::StartupManager>(WindowAPI& app) {
  return app.startup_manager();
}
template <>
Tray& BridgeTarget<Tray>(WindowAPI& app) {
  return app.tray();
}

namespace {

// The dropped items' full paths, as the window host adds them to a drop
// event: {"dataTransfer": {"files": [{"path": "C:\\a.exe"}, ...]}}. An item
// without a text path stays as nothing, which on_drop skips.
std::vector<std::optional<std::string>> DroppedPaths(const Json& event) {
  std::vector<std::optional<std::string>> paths;
  if (!event.is_object()) return paths;
  auto transfer = event.find("dataTransfer");
  if (transfer == event.end() || !transfer->is_object()) return paths;
  auto files = transfer->find("files");
  if (files == transfer->end() || !files->is_array()) return paths;
  for (const Json& item : *files) {
    auto path = item.is_object() ? item.find("path") : item.end();
    if (item.is_object() && path != item.end() && path->is_string()) {
      paths.push_back(path->get<std::string>());
    } else {
      paths.push_back(std::nullopt);
    }
  }
  return paths;
}

// The folders nothing may be copied into: the program's own (where the
// executable and the page it serves live) and its data folder.
std::vector<std::string> OwnFolders(const WindowAPI& app) {
  return {ParentPath(app.paths().file_zuvo), app.paths().path_data};
}

// One row per operation the page calls, named as the page calls it; nothing
// else is reachable from a page call. The tray, the shell integration and
// start-up call the components directly.
// Bind<&Class::method> when the parameters are the page's JSON arguments
// (std::string, bool, integers, double, Json, std::vector<T>; trailing
// std::optional<T> ones may be left out); BindCall for defaults or
// arguments that need more than a type. Construction steps, thread bodies
// and anything whose argument is code are not here: the page cannot reach
// them.
std::vector<BridgeRow> MakeTable() {
  using A = const BridgeArgs&;
  using W = WindowAPI&;
  return {
      // Window, dialogs and drops. on_drop is the window host's, bound to
      // the page's drop event.
      Bind<&MainWindow::minimize>("minimize"),
      // Hidden only where a tray icon can bring the window back.
      BindCall("hide_window", 0, 0,
               [](W app, A) {
                 if (app.tray().shown()) {
                   app.window().hide_window();
                 } else {
                   app.window().minimize();
                 }
                 return Json();
               }),
      BindCall("get_tray_state", 0, 0,
               [](W app, A) {
                 return Json{{"shown", app.tray().shown()}};
               }),
      Bind<&EngineStartup::init_ui_ready>("init_ui_ready"),
      Bind<&EngineStartup::get_status>("get_status"),
      Bind<&MainWindow::select_files>("select_files"),
      Bind<&MainWindow::select_folder>("select_folder"),
      Bind<&MainWindow::has_pickers>("has_pickers"),
      BindCall("get_about", 0, 0,
               [](W app, A) { return AboutInfo(app.paths(), app.engine().get_status()); }),
      BindCall("on_drop", 1, 1,
               [](W app, A a) { app.window().on_drop(DroppedPaths(a.Get<Json>(0))); }),
      // Configuration. A key or value the page may not set answers 400; a
      // change that could not be saved (and was rolled back), 500.
      BindCall("update_config", 2, 2,
               [](W app, A a) {
                 auto key = a.Get<std::string>(0);
                 auto value = a.Get<Json>(1);
                 try {
                   return app.config().Update(key, value);
                 } catch (const ConfigValueError& e) {
                   throw BridgeArgumentError(e.what());
                 }
               }),
      Bind<&ConfigStore::Get>("get_config"),
      Bind<&ConfigStore::ManagedKeys>("get_managed_settings"),
      Bind<&ConfigStore::Reset>("reset_config"),
      // Event log.
      Bind<&EventLog::Entries>("get_logs"),
      Bind<&EventLog::Clear>("clear_logs"),
      BindCall("export_logs", 0, 1,
               [](W app, A a) {
                 auto ids = a.Get<std::optional<std::vector<std::string>>>(0);
                 std::optional<std::string> chosen = app.window().ChooseSaveFile("ZUVO_Logs.json");
                 return chosen && app.log().ExportTo(*chosen, ids);
               }),
      // Named lists. Locks, the relock loop and the whitelist's start-up
      // entry are the back end's own.
      BindCall("manage_named_list", 2, 3,
               [](W app, A a) {
                 auto list_key = a.Get<std::string>(0);
                 auto files = a.Get<Json>(1);
                 auto action = a.GetOr<std::string>(2, "add");
                 try {
                   // Quarantined from the scan's results: the entries keep
                   // the names the scan found.
                   if (list_key == "quarantine" && action == "add") {
                     return app.lists().quarantine_found(files,
                                                         app.scan_jobs().state().result_labels);
                   }
                   return app.lists().manage_named_list(list_key, files, action);
                 } catch (const RelativeListPathError& e) {
                   throw BridgeArgumentError(e.what());
                 } catch (const ConfigValueError& e) {
                   throw BridgeArgumentError(e.what());
                 }
               })
          .OrOnFailure(0),
      Bind<&NamedLists::remove_list_items>("remove_list_items").OrOnFailure(false),
      BindCall("allow_list_items", 1, 1,
               [](W app, A a) {
                 try {
                   return app.lists().allow_list_items(a.Get<Json>(0));
                 } catch (const RelativeListPathError& e) {
                   throw BridgeArgumentError(e.what());
                 }
               })
          .OrOnFailure(0),
      BindCall("get_quarantine_lock", 0, 0,
               [](W, A) { return Json(std::string(platform::QuarantineLockKey())); }),
      BindCall("extract_list_items", 2, 2,
               [](W app, A a) {
                 auto paths = a.Get<Json>(0);
                 auto dest_dir = a.Get<std::string>(1);
                 return app.lists().extract_list_items(paths, dest_dir, OwnFolders(app));
               })
          .OrOnFailure(false),
      // Pop-up rules: made by pointing at a window, removed as list items.
      Bind<&protect::PopupInterception::get_popup_support>("get_popup_support"),
      Bind<&protect::PopupInterception::capture_popup_window>("capture_popup_window"),
      // A rule over its limits answers 400; a failed save, false.
      BindCall("add_popup_rule", 1, 1,
               [](W app, A a) {
                 try {
                   return app.lists().add_popup_rule(a.Get<Json>(0));
                 } catch (const ConfigValueError& e) {
                   throw BridgeArgumentError(e.what());
                 }
               })
          .OrOnFailure(false),
      // Scan jobs and their results.
      Bind<&ScanJobs::trigger_scan>("trigger_scan"),
      Bind<&ScanJobs::start_scan>("start_scan"),
      Bind<&ScanJobs::stop_scan>("stop_scan"),
      Bind<&ScanJobs::get_scan_state>("get_scan_state"),
      Bind<&ScanResults::solve_scan>("solve_scan"),
      Bind<&ScanResults::remove_virus_result>("remove_virus_result"),
      // Process and network views.
      Bind<&tools::ProcessViews::get_process_view>("get_process_list"),
      Bind<&tools::ProcessViews::kill_process>("kill_process"),
      Bind<&get_connections_list>("get_connections_list"),
      Bind<&tools::get_socket_list>("get_socket_list"),
      Bind<&tools::ProcessViews::get_traffic_list>("get_traffic_list"),
      // System repair: the page checks kind by kind for its progress, then
      // lists the items and has the chosen kinds repaired.
      Bind<&tools::SystemRepair::get_repair_support>("get_repair_support"),
      Bind<&tools::SystemRepair::check_system_mbr>("check_system_mbr"),
      Bind<&tools::SystemRepair::check_system_restrict>("check_system_restrict"),
      Bind<&tools::SystemRepair::check_system_file_type>("check_system_file_type"),
      Bind<&tools::SystemRepair::check_system_file_icon>("check_system_file_icon"),
      Bind<&tools::SystemRepair::check_system_image>("check_system_image"),
      Bind<&tools::SystemRepair::check_system_wallpaper>("check_system_wallpaper"),
      Bind<&tools::SystemRepair::scan_system_repair>("scan_system_repair"),
      Bind<&tools::SystemRepair::execute_system_repair>("execute_system_repair").OrOnFailure(false),
      Bind<&tools::JunkCleaner::scan_system_junk>("scan_system_junk"),
      Bind<&tools::JunkCleaner::clean_system_junk>("clean_system_junk").OrOnFailure(0),
      // The tray's icon and menu item, when it calls, are of no use here.
      BindCall("optimize_memory", 0, 2,
               [](W app, A) {
                 app.memory_optimizer().optimize_memory();
                 return Json();
               }),
      Bind<&Tray::get_tray_text>("get_tray_text"),
      Bind<&Tray::show_tray>("show_tray"),
      Bind<&Tray::show_notification>("show_notification"),
      Bind<&tools::StartupManager::get_startup_list>("get_startup_list"),
      Bind<&tools::StartupManager::manage_startup>("manage_startup"),
  };
}

const std::map<std::string, const BridgeRow*, std::less<>>& Index() {
  static const auto* index = [] {
    auto* map = new std::map<std::string, const BridgeRow*, std::less<>>();
    for (const BridgeRow& row : BridgeTable()) (*map)[row.name] = &row;
    return map;
  }();
  return *index;
}

Json Error(const std::string& message) {
  return Json{{"error", message}};
}

std::string ArityText(const BridgeRow& row) {
  if (row.min_args == row.max_args) {
    return std::to_string(row.min_args) + (row.min_args == 1 ? " argument" : " arguments");
  }
  return std::to_string(row.min_args) + " to " + std::to_string(row.max_args) + " arguments";
}

}  // namespace

const std::vector<BridgeRow>& BridgeTable() {
  static const auto* table = new std::vector<BridgeRow>(MakeTable());
  return *table;
}

std::vector<std::string> Bridge::Names() {
  std::vector<std::string> names;
  for (const BridgeRow& row : BridgeTable()) names.push_back(row.name);
  return names;
}

BridgeReply Bridge::Call(std::string_view operation, std::string_view body) const {
  const auto& index = Index();
  auto found = index.find(operation);
  if (operation.empty() || operation.front() == '_' || found == index.end()) {
    return {404, Error("no operation named " + std::string(operation))};
  }
  const BridgeRow& row = *found->second;

  Json args = Json::array();
  if (body.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    std::string why;
    auto parsed = ParseJson(body, &why);
    if (!parsed) return {400, Error("the body is not valid JSON: " + why)};
    args = std::move(*parsed);
  }
  if (!args.is_array()) return {400, Error("the body must be a JSON array of arguments")};
  if (args.size() < row.min_args || args.size() > row.max_args) {
    return {400,
            Error(row.name + " takes " + ArityText(row) + ", got " + std::to_string(args.size()))};
  }

  std::string failure;
  try {
    return {200, row.call(app_, BridgeArgs(row.name, args))};
  } catch (const BridgeArgumentError& e) {
    return {400, Error(e.what())};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  app_.log().Warn(row.name, failure);
  if (row.fallback) return {200, *row.fallback};
  return {500, Error(row.name + " failed")};
}

}  // namespace zuvo

#include "app/bridge.h"

#include <algorithm>
#include <map>

#include "app/engine_startup.h"
#include "app/main_window.h"
#include "app/window_api.h"
#include "core/config_store.h"
#include "core/event_log.h"
#include "core/paths.h"
#include "lists/named_lists.h"
#include "lists/quarantine_locks.h"
#include "protect/process_identity.h"
#include "scan/scan_jobs.h"
#include "scan/scan_results.h"
#include "scan/verdict_pipeline.h"
#include "tools/process_views.h"

namespace zuvo {

// The component behind each method row.
template <>
WindowAPI& BridgeTarget<WindowAPI>(WindowAPI& app) {
  return app;
}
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
QuarantineLocks& BridgeTarget<QuarantineLocks>(WindowAPI& app) {
  return app.quarantine();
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

// Path helpers as the page calls them.
Json NormPathOp(const Json& path, std::optional<bool> must_exist) {
  return NormPathValue(path, must_exist.value_or(true));
}
bool PathEqualOp(const std::string& a, const std::string& b) {
  return PathEqual(a, b);
}
std::optional<std::string> CalcFileHashOp(const std::string& path, std::optional<int64_t> block) {
  // A block size the page got wrong still gives the digest.
  int64_t b = block.value_or(65536);
  return CalcFileHash(path, b > 0 && b <= (64 << 20) ? static_cast<size_t>(b) : 65536);
}

std::string DevicePathToDriveOp(const std::string& path) {
  return protect::device_path_to_drive(path);
}
std::vector<std::string> ExtractPathsOp(const std::string& cmdline) {
  return protect::extract_paths_from_cmdline(cmdline);
}

// One row per page-callable operation, named as the page calls it.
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
      // Start-up and shutdown. The tray passes its icon and menu item.
      BindCall("close", 0, 2, [](W app, A) { app.close(); }),
      // Window, dialogs and drops. The tray passes its icon and menu item.
      BindCall("restore_from_tray", 0, 2, [](W app, A) { app.window().restore_from_tray(); }),
      Bind<&MainWindow::minimize>("minimize"),
      Bind<&MainWindow::hide_window>("hide_window"),
      Bind<&EngineStartup::init_ui_ready>("init_ui_ready"),
      Bind<&EngineStartup::get_status>("get_status"),
      BindCall("show_alert", 2, 3,
               [](W app, A a) {
                 auto title = a.Get<std::string>(0);
                 auto message = a.Get<std::string>(1);
                 return app.window().show_alert(title, message, a.GetOr<std::string>(2, "info"));
               }),
      Bind<&MainWindow::show_confirm>("show_confirm"),
      Bind<&MainWindow::select_files>("select_files"),
      Bind<&MainWindow::select_folder>("select_folder"),
      BindCall("on_drop", 1, 1,
               [](W app, A a) { app.window().on_drop(DroppedPaths(a.Get<Json>(0))); }),
      Bind<&MainWindow::trigger_context_scan>("trigger_context_scan"),
      // Configuration.
      Bind<&ConfigStore::Load>("load_config"),
      Bind<&ConfigStore::Save>("save_config"),
      Bind<&ConfigStore::Update>("update_config"),
      Bind<&ConfigStore::Get>("get_config"),
      Bind<&ConfigStore::Reset>("reset_config"),
      // Event log.
      BindCall("write_log", 2, 10,
               [](W app, A a) {
                 auto level = a.Get<std::string>(0);
                 auto action = a.Get<std::string>(1);
                 LogFields fields{.detail = a.Get<std::optional<std::string>>(2),
                                  .code = a.Get<std::optional<int64_t>>(3),
                                  .pid = a.Get<std::optional<int64_t>>(4),
                                  .hash = a.Get<std::optional<std::string>>(5),
                                  .source = a.Get<std::optional<std::string>>(6),
                                  .target = a.Get<std::optional<std::string>>(7),
                                  .operate = a.Get<std::optional<bool>>(8),
                                  .success = a.GetOr<bool>(9, true)};
                 app.log().Write(level, action, fields);
               }),
      Bind<&EventLog::Load>("load_logs"),
      Bind<&EventLog::Entries>("get_logs"),
      Bind<&EventLog::Clear>("clear_logs"),
      BindCall("export_logs", 0, 1,
               [](W app, A a) {
                 auto ids = a.Get<std::optional<std::vector<std::string>>>(0);
                 std::optional<std::string> chosen = app.window().ChooseSaveFile("ZUVO_Logs.json");
                 return chosen && app.log().ExportTo(*chosen, ids);
               }),
      // Common helpers.
      Bind<&NormPathOp>("norm_path"),
      Bind<&PathEqualOp>("path_equal"),
      Bind<&CalcFileHashOp>("calc_file_hash"),
      // Named lists and quarantine locks. The relock loop runs from engine
      // start-up only. No driver link exists in this build: nothing listens
      // for whitelist changes.
      BindCall("manage_named_list", 2, 3,
               [](W app, A a) {
                 auto list_key = a.Get<std::string>(0);
                 auto files = a.Get<Json>(1);
                 return app.lists().manage_named_list(list_key, files,
                                                      a.GetOr<std::string>(2, "add"));
               })
          .OrOnFailure(0),
      Bind<&NamedLists::remove_list_items>("remove_list_items").OrOnFailure(false),
      Bind<&NamedLists::extract_list_items>("extract_list_items").OrOnFailure(false),
      Bind<&NamedLists::is_in_whitelist>("is_in_whitelist").OrOnFailure(false),
      BindCall("init_whitelist", 0, 0,
               [](W app, A) { app.lists().init_whitelist(app.paths().file_zuvo); })
          .OrOnFailure(nullptr),
      BindCall("sync_driver_whitelist", 2, 2,
               [](W, A a) {
                 a.Get<std::string>(0);
                 a.Get<bool>(1);
                 return false;
               }),
      BindCall("lock_file", 2, 3,
               [](W app, A a) {
                 auto target = a.Get<std::string>(0);
                 auto lock = a.Get<bool>(1);
                 app.quarantine().lock_file(target, lock, a.GetOr<bool>(2, false));
               })
          .OrOnFailure(nullptr),
      // Verdicts, scan jobs and their results. A file's verdict is its
      // label, or false when clean or not judged (the page knows no third
      // answer); a file not judged is logged.
      BindCall("safe_scan_engine", 1, 1,
               [](W app, A a) {
                 std::string path = a.Get<std::string>(0);
                 Verdict verdict = app.verdicts().safe_scan_engine(path);
                 if (verdict.error()) {
                   app.log().Write(
                       "WARN", "Scan Engine",
                       LogFields{.detail = verdict.reason(), .source = path, .success = false});
                 }
                 return verdict.detected() ? Json(verdict.label()) : Json(false);
               }),
      Bind<&ScanJobs::trigger_scan>("trigger_scan"),
      Bind<&ScanJobs::start_scan>("start_scan"),
      Bind<&ScanJobs::stop_scan>("stop_scan"),
      Bind<&ScanResults::solve_scan>("solve_scan"),
      Bind<&ScanResults::remove_virus_result>("remove_virus_result"),
      // Process identity. get_process_file and get_process_cmdline take an
      // open process handle, which the page cannot hold.
      Bind<&DevicePathToDriveOp>("device_path_to_drive"),
      BindCall("get_exe_info", 1, 1,
               [](W, A a) {
                 protect::ExeInfo info = protect::get_exe_info(a.Get<uint32_t>(0));
                 return Json::array({info.name ? Json(*info.name) : Json(nullptr),
                                     info.path ? Json(PagePath(*info.path)) : Json(nullptr)});
               }),
      Bind<&ExtractPathsOp>("extract_paths_from_cmdline"),
      // Process and network views.
      Bind<&tools::get_process_list>("get_process_list"),
      Bind<&tools::get_process_list_pids>("get_process_list_pids"),
      Bind<&tools::ProcessViews::kill_process>("kill_process"),
      Bind<&tools::get_connections_list>("get_connections_list"),
      Bind<&tools::ProcessViews::get_traffic_list>("get_traffic_list"),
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

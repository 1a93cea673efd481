#include "app/bridge.h"

#include <algorithm>
#include <map>

#include "app/window_api.h"

namespace zuvo {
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

// One row per page-callable operation. BindMethod<&WindowAPI::name>("name")
// when the method's parameters are its JSON arguments (std::string, bool,
// integers, double, Json, std::vector<T>; trailing std::optional<T> ones may
// be left out); BindCall(name, min, max, fn) for defaults or arguments that
// need more than a type.
std::vector<BridgeRow> MakeTable() {
  using A = const BridgeArgs&;
  // Construction steps (check_singleton, init_environ, init_windll,
  // init_variables, set_window), thread bodies that never return
  // (ui_dispatcher_thread, log_flush_thread) and start_daemon_thread (its
  // argument is code) are not callable from the page: running them again
  // would tear down live state or hold a server thread for ever.
  return {
      // Start-up and shutdown.
      BindMethod<&WindowAPI::close>("close"),
      // Window. The tray passes its icon and menu item; the page passes nothing.
      BindCall("restore_from_tray", 0, 2, [](WindowAPI& api, A) { api.restore_from_tray(); }),
      BindMethod<&WindowAPI::minimize>("minimize"),
      BindMethod<&WindowAPI::hide_window>("hide_window"),
      // Page contract, dialogs and drops.
      BindMethod<&WindowAPI::init_ui_ready>("init_ui_ready"),
      BindCall("show_alert", 2, 3,
               [](WindowAPI& api, A a) {
                 auto title = a.Get<std::string>(0);
                 auto message = a.Get<std::string>(1);
                 auto style = a.GetOr<std::string>(2, "info");
                 return api.show_alert(title, message, style);
               }),
      BindMethod<&WindowAPI::show_confirm>("show_confirm"),
      BindMethod<&WindowAPI::select_files>("select_files"),
      BindMethod<&WindowAPI::select_folder>("select_folder"),
      BindCall("on_drop", 1, 1,
               [](WindowAPI& api, A a) { api.on_drop(DroppedPaths(a.Get<Json>(0))); }),
      BindMethod<&WindowAPI::trigger_context_scan>("trigger_context_scan"),
      // Configuration.
      BindMethod<&WindowAPI::load_config>("load_config"),
      BindMethod<&WindowAPI::save_config>("save_config"),
      BindMethod<&WindowAPI::update_config>("update_config"),
      BindMethod<&WindowAPI::get_config>("get_config"),
      BindMethod<&WindowAPI::reset_config>("reset_config"),
      // Event log.
      BindCall("write_log", 2, 10,
               [](WindowAPI& api, A a) {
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
                 api.write_log(level, action, fields);
               }),
      BindMethod<&WindowAPI::load_logs>("load_logs"),
      BindMethod<&WindowAPI::get_logs>("get_logs"),
      BindMethod<&WindowAPI::clear_logs>("clear_logs"),
      BindMethod<&WindowAPI::export_logs>("export_logs"),
      // Common helpers.
      BindCall("norm_path", 1, 2,
               [](WindowAPI& api, A a) {
                 auto path = a.Get<Json>(0);
                 return api.norm_path(path, a.GetOr<bool>(1, true));
               }),
      BindMethod<&WindowAPI::path_equal>("path_equal"),
      BindCall("calc_file_hash", 1, 2,
               [](WindowAPI& api, A a) {
                 auto path = a.Get<std::string>(0);
                 return api.calc_file_hash(path, a.GetOr<int64_t>(1, 65536));
               }),
      // Named lists and quarantine locks. The relock pass never returns and
      // runs from engine start-up only.
      BindCall("manage_named_list", 2, 3,
               [](WindowAPI& api, A a) {
                 auto list_key = a.Get<std::string>(0);
                 auto files = a.Get<Json>(1);
                 return api.manage_named_list(list_key, files, a.GetOr<std::string>(2, "add"));
               }),
      BindMethod<&WindowAPI::remove_list_items>("remove_list_items"),
      BindMethod<&WindowAPI::extract_list_items>("extract_list_items"),
      BindMethod<&WindowAPI::is_in_whitelist>("is_in_whitelist"),
      BindMethod<&WindowAPI::init_whitelist>("init_whitelist"),
      BindMethod<&WindowAPI::sync_driver_whitelist>("sync_driver_whitelist"),
      BindCall("lock_file", 2, 3,
               [](WindowAPI& api, A a) {
                 auto target = a.Get<std::string>(0);
                 auto lock = a.Get<bool>(1);
                 api.lock_file(target, lock, a.GetOr<bool>(2, false));
               }),
      // Scan jobs and their results. init_engine_thread is not callable: the
      // page starts it through init_ui_ready, once.
      // A file's verdict: its label, or false when clean or not judged (the
      // page knows no third answer); a file not judged is logged. Errors are
      // not cached, so each is a scan of its own and logged once.
      BindCall("safe_scan_engine", 1, 1,
               [](WindowAPI& api, A a) {
                 std::string path = a.Get<std::string>(0);
                 Verdict verdict = api.safe_scan_engine(path);
                 if (verdict.error()) {
                   api.write_log("WARN", "Scan Engine",
                                 LogFields{.detail = verdict.reason(), .source = path, .success = false});
                 }
                 return verdict.detected() ? Json(verdict.label()) : Json(false);
               }),
      BindMethod<&WindowAPI::trigger_scan>("trigger_scan"),
      BindMethod<&WindowAPI::start_scan>("start_scan"),
      BindMethod<&WindowAPI::stop_scan>("stop_scan"),
      BindMethod<&WindowAPI::solve_scan>("solve_scan"),
      BindMethod<&WindowAPI::remove_virus_result>("remove_virus_result"),
      // Process identity. get_process_file and get_process_cmdline take an
      // open process handle, which the page cannot hold.
      BindMethod<&WindowAPI::device_path_to_drive>("device_path_to_drive"),
      BindCall("get_exe_info", 1, 1,
               [](WindowAPI& api, A a) {
                 protect::ExeInfo info = api.get_exe_info(a.Get<uint32_t>(0));
                 return Json::array({info.name ? Json(*info.name) : Json(nullptr),
                                     info.path ? Json(PagePath(*info.path)) : Json(nullptr)});
               }),
      BindMethod<&WindowAPI::extract_paths_from_cmdline>("extract_paths_from_cmdline"),
      // Process and network views.
      BindMethod<&WindowAPI::get_process_list>("get_process_list"),
      BindMethod<&WindowAPI::get_process_list_pids>("get_process_list_pids"),
      BindMethod<&WindowAPI::kill_process>("kill_process"),
      BindMethod<&WindowAPI::get_connections_list>("get_connections_list"),
      BindMethod<&WindowAPI::get_traffic_list>("get_traffic_list"),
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

Json Error(const std::string& message) { return Json{{"error", message}}; }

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
    try {
      args = Json::parse(body);
    } catch (const Json::parse_error&) {
      return {400, Error("the body is not valid JSON")};
    }
  }
  if (!args.is_array()) return {400, Error("the body must be a JSON array of arguments")};
  if (args.size() < row.min_args || args.size() > row.max_args) {
    return {400, Error(row.name + " takes " + ArityText(row) + ", got " +
                       std::to_string(args.size()))};
  }

  try {
    return {200, row.call(api_, BridgeArgs(row.name, args))};
  } catch (const BridgeArgumentError& e) {
    return {400, Error(e.what())};
  } catch (const std::exception& e) {
    api_.log().Warn(row.name, e.what());
    return {500, Error(row.name + " failed")};
  } catch (...) {
    api_.log().Warn(row.name, "unknown error");
    return {500, Error(row.name + " failed")};
  }
}

}  // namespace zuvo

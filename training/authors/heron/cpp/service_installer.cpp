// heron-agent-setup: installs, starts, stops or removes the heron sync
// agent service that ships next to this program.
#include "heron.hpp"

#include <filesystem>
#include <memory>

namespace {

constexpr wchar_t kService[] = L"HeronSyncAgent";
constexpr wchar_t kUsage[] = L"usage: heron-agent-setup install|start|stop|remove|status\n";

using sc_ptr = std::unique_ptr<SC_HANDLE__, decltype(&CloseServiceHandle)>;

sc_ptr open_manager(DWORD access) { return {OpenSCManagerW(nullptr, nullptr, access), &CloseServiceHandle}; }

int install(SC_HANDLE scm) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const auto agent = std::filesystem::path(self).parent_path() / L"heron-sync-agent.exe";
  if (!std::filesystem::exists(agent)) return fwprintf(stderr, L"missing %ls\n", agent.c_str()), 1;
  const std::wstring command = L"\"" + agent.wstring() + L"\" --service";
  sc_ptr svc{CreateServiceW(scm, kService, L"Heron Sync Agent", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                            L"NT AUTHORITY\\LocalService", nullptr),
             &CloseServiceHandle};
  if (!svc) return heron::fail(L"CreateServiceW");
  SERVICE_DESCRIPTIONW text{const_cast<wchar_t*>(L"Keeps Heron notebooks in sync with your account.")};
  ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &text);
  wprintf(L"installed %ls\n", kService);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return fputws(kUsage, stderr), 2;
  const std::wstring verb = argv[1];
  auto scm = open_manager(verb == L"install" ? SC_MANAGER_CREATE_SERVICE : SC_MANAGER_CONNECT);
  if (!scm) return heron::fail(L"OpenSCManagerW (run as administrator)");
  if (verb == L"install") return install(scm.get());
  sc_ptr svc{OpenServiceW(scm.get(), kService, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE),
             &CloseServiceHandle};
  if (!svc) return heron::fail(L"OpenServiceW");
  SERVICE_STATUS status{};
  if (verb == L"start") return StartServiceW(svc.get(), 0, nullptr) ? 0 : heron::fail(L"StartServiceW");
  if (verb == L"stop") return ControlService(svc.get(), SERVICE_CONTROL_STOP, &status) ? 0 : heron::fail(L"ControlService");
  if (verb == L"remove") return DeleteService(svc.get()) ? 0 : heron::fail(L"DeleteService");
  if (verb == L"status") {
    if (!QueryServiceStatus(svc.get(), &status)) return heron::fail(L"QueryServiceStatus");
    wprintf(L"%ls: %ls\n", kService, status.dwCurrentState == SERVICE_RUNNING ? L"running" : L"not running");
    return 0;
  }
  return fputws(kUsage, stderr), 2;
}

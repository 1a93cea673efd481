// Entry sequence: the interface server, the application object (which also
// settles which instance we are), the window host, and the main loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app_paths.h"
#include "app/bridge.h"
#include "app/interface_server.h"
#include "app/window_api.h"
#include "platform/dialogs.h"
#include "platform/environment.h"
#include "platform/single_instance.h"
#include "platform/window_host.h"

int main(int argc, char** argv) {
  using namespace zuvo;
  std::vector<std::string> args = platform::CommandLineArgs(argc, argv);
  AppPaths paths = AppPaths::FromEnvironment(args);

  // The embedded browser must never send loopback traffic through a proxy.
  platform::SetEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--proxy-bypass-list=127.0.0.1,localhost");

  auto server = std::make_unique<InterfaceServer>(paths.path_interface);
  std::optional<int> port = server->Start();
  if (!port) std::_Exit(1);

  auto api = std::make_unique<WindowAPI>(paths);
  switch (api->Start()) {
    case WindowAPI::Role::kLaterInstance:
      std::_Exit(api->forward_to_running_instance());
    case WindowAPI::Role::kQuitWithoutInstance:
      std::_Exit(0);
    case WindowAPI::Role::kFirstInstance:
      break;
  }

  // No native window yet: the page runs in a browser, hears back through the
  // server's event stream, and dialogs are the desktop's own.
  auto host = std::make_unique<platform::HeadlessWindowHost>(platform::DesktopDialogs());
  PageEvents* events = &server->events();
  host->SetScriptSink([events](const std::string& script) { return events->Publish(script); });
  WindowAPI* app = api.get();
  auto bridge = std::make_unique<Bridge>(*app);
  server->SetBridge(bridge.get());
  auto receiver = platform::InstanceReceiver::Start(
      kWindowTitle, [app](uint64_t command, const std::string& payload) {
        app->handle_instance_command(command, payload);
      });
  app->set_window(host.get());
  // No window of ours loads the page, so nothing would report it ready:
  // start the engine sequence now, as the page would have. A page that
  // connects later and reports ready starts nothing more.
  app->init_ui_ready();

  // No window can be shown: give the user the page's address.
  std::printf("%s\n", server->PageAddress().c_str());
  std::fflush(stdout);

  // The application object, server and host live until the process ends.
  api.release();
  server.release();
  host.release();
  bridge.release();
  receiver.release();
  platform::RunMainLoop();
}

// Entry sequence: the interface server, the application object (which also
// settles which instance we are), the window host, and the main loop. The
// loop ends when the application closes; everything is then torn down in
// reverse and the process exits with code 0.
#include <cstdio>
#include <memory>
#include <string>

#include "app/app_paths.h"
#include "app/bridge.h"
#include "app/command_line.h"
#include "app/engine_startup.h"
#include "app/interface_server.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "app/window_api.h"
#include "platform/dialogs.h"
#include "platform/environment.h"
#include "platform/single_instance.h"
#include "platform/window_host.h"

int main(int argc, char** argv) {
  using namespace zuvo;
  CommandLine command_line = CommandLine::Parse(platform::CommandLineArgs(argc, argv));
  AppPaths paths = AppPaths::FromEnvironment();

  // The embedded browser must never send loopback traffic through a proxy.
  platform::SetEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                   "--proxy-bypass-list=127.0.0.1,localhost");

  auto server = std::make_unique<InterfaceServer>(paths.path_interface);
  if (!server->Start()) return 1;

  WindowAPI app(paths, command_line);
  switch (app.Start()) {
    case WindowAPI::Role::kLaterInstance:
      return app.ForwardToRunningInstance();
    case WindowAPI::Role::kQuitWithoutInstance:
      return 0;
    case WindowAPI::Role::kRefused:
      std::fprintf(stderr, "zuvo: cannot start: %s\n", app.start_error().c_str());
      return 1;
    case WindowAPI::Role::kFirstInstance:
      break;
  }

  Bridge bridge(app);
  server->SetBridge(&bridge);
  PageEvents* events = &server->events();
  auto publish = [events](const std::string& batch) { return events->Publish(batch); };

  // The native window shows the page, which hears back through the server's
  // event stream. Without one (no display, or -headless) the page runs in
  // whatever browser the user points at the printed address, and dialogs
  // are the desktop's own.
  std::unique_ptr<platform::WindowHost> window;
  if (!command_line.headless) {
    platform::MainWindowOptions options;
    options.title = kWindowTitle;
    options.address = server->PageAddress();
    options.hidden = command_line.hide;
    options.data_folder = paths.path_data;
    options.events = publish;
    window = platform::OpenMainWindow(options);
  }
  bool headless = window == nullptr;
  if (headless) {
    auto host = std::make_unique<platform::HeadlessWindowHost>(platform::DesktopDialogs());
    host->SetEventSink(publish);
    window = std::move(host);
  }
  auto receiver = platform::InstanceReceiver::Start(
      kWindowTitle, [&app](uint64_t command, const std::string& payload) {
        app.HandleInstanceCommand(command, payload);
      });
  app.SetWindowHost(window.get());
  app.tray().show_tray();
  window->SetCloseHides([&app] { return app.tray().shown(); });
  if (headless) {
    // No window of ours loads the page, so nothing would report it ready:
    // start the engine sequence now, as the page would have. A page that
    // connects later and reports ready starts nothing more.
    app.engine().init_ui_ready();
    // No window can be shown: give the user the page's address (on
    // Windows in the console this was started from, if any).
    platform::UseParentConsole();
    std::printf("%s\n", server->PageAddress().c_str());
    std::fflush(stdout);
  }

  platform::RunMainLoop();

  // close() has run: stop taking commands and page calls before the
  // application object goes.
  receiver.reset();
  // The window goes first: page calls still waiting on a dialog are answered.
  window.reset();
  server->Stop();
  server->SetBridge(nullptr);
  return 0;
}

#include <cstdio>
#include <memory>

#include "app/commands/dispatch.h"
#include "app/main/phases.h"
#include "app/main/setup.h"
#include "engine/longterm/history_store.h"
#include "platform/allocator.h"
#include "shell/launch/program_heap.h"
#include "shell/shell_app.h"
#include "surfaces/tray/ui_services.h"

namespace vm {

int app_main(int argc, char** argv) {
  // Two heaps: the main thread's and one the others share. A heap per
  // thread kept megabytes that the threads' occasional bursts had freed.
  limit_heaps(2);
  // Started by the launcher, WebKit here runs on the C library's allocator.
  const bool launcherHeap = take_program_heap_mark();

  // The wake channel: the state keeps the sender, the setup hook hands the
  // receiver to the sampler.
  WakeChannel wake = make_wake_channel();

  // The single-instance guard, notifications and the login item are the
  // shell's; a second launch shows the running instance's main window and
  // ends here.
  ShellStart start = create_shell(argc, argv);
  if (!start.host) {
    // 101: the configuration failed, which the shell has reported in its own
    // words; any other failure is the application's build.
    if (start.exitCode != 0 && start.exitCode != 101) std::fprintf(stderr, "%s\n", kAppWontStart);
    return start.exitCode;
  }
  Shell& shell = start.host->shell();

  static AppState state(std::move(wake.sender));
  state.lock()->longTerm = load_history(std::nullopt);
  std::string dataDir = shell.data_dir();
  if (dataDir.empty()) dataDir = ".";
  static App app{shell, state, dataDir, settings_path(dataDir)};
  app.services.alertsPath = data_file(app.settingsPath, "alerts.json");

  shell.set_window_event_handler([](const std::string& label, WindowEvent ev) { on_window_event(app, label, ev); });

  auto receiver = std::make_shared<WakeReceiver>(std::move(wake.receiver));
  ShellHooks hooks;
  hooks.onInvoke = [](InvokeMessage& m) { return handle_invoke(app, m); };
  hooks.onSetup = [receiver, launcherHeap](Shell&) {
    // The windows and their web processes exist by now.
    if (launcherHeap) drop_program_heap();
    return setup_app(app, std::move(*receiver), program_sampler_phases(app));
  };
  hooks.onSecondInstance = [](const std::vector<std::string>&) { show_main_window(app); };
  hooks.onReopen = [] { show_main_window(app); };
  return start.host->run(hooks);
}

}  // namespace vm

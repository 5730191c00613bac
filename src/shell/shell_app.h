#pragma once
// The application host: how the program's entry hands the main thread to the
// desktop shell (GTK 3 + WebKitGTK).
//
// Two steps, so the core can build its App {shell, state, ...} before the
// event loop runs:
//
//   int app_main(int argc, char** argv) {
//     ShellStart start = create_shell(argc, argv);
//     if (!start.host) return start.exitCode;       // second launch, no display...
//     Shell& shell = start.host->shell();            // valid until the process ends
//     ... build AppState, App{shell, state, shell.data_dir(), ...} ...
//     shell.set_menu_handler(...);                  // any time before or after run
//     shell.set_window_event_handler(...);
//     ShellHooks hooks;
//     hooks.onInvoke = [&](InvokeMessage& m) { return handle_invoke(app, m); };
//     hooks.onSetup = [&](Shell&) { return setup_app(app); };
//     hooks.onSecondInstance = [&](const std::vector<std::string>&) { show_main_window(app); };
//     hooks.onReopen = [&] { show_main_window(app); };
//     return start.host->run(hooks);                 // returns only when the program ends
//   }
//
// create_shell builds the application configuration on a thread with an
// 8 MiB stack (failures: a message on stderr and exitCode 101), prepares the
// environment (GDK_BACKEND=x11 unless set; WEBKIT_INSPECTOR_SERVER and
// WEBKIT_INSPECTOR_HTTP_SERVER cleared unless automation is on), claims the
// single-instance lock (a second launch hands its arguments to the running
// one and gets exitCode 0), opens the display and creates the three windows,
// hidden, with their pages loading. run runs onSetup once when the loop is
// ready, then the GTK main loop; Shell::exit ends the process from there.
//
// Automation (tests only): "--automation" or VELMORA_AUTOMATION=1 lets
// WebKitWebDriver drive the pages through the inspector server named by
// WEBKIT_INSPECTOR_SERVER (see tests/e2e/harness.py).
//
// Threads: every Shell call may come from any thread and never waits for the
// main loop. Window visibility, rectangles, scale factors and monitors are
// answered from copies kept current from GTK signals (and from the requests
// themselves); the pointer is read from the X server directly. Shell::notify
// waits only for the notification thread of its own.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ipc/ipc.h"
#include "core/records/result.h"
#include "platform/shell.h"

namespace vm {

struct ShellHooks {
  // Main thread, for every call that passed the invoke-key and allow-list
  // checks. Return false (leaving the message untouched) when cmd is not a
  // command; the shell then answers "Command {cmd} not found". When it
  // returns true the handler owns the reply (exactly one, possibly later from
  // another thread through msg.respond).
  std::function<bool(InvokeMessage& msg)> onInvoke;
  // Main thread, once, when the loop is ready and the windows exist hidden.
  // An error stops the program: "error while running the application: setup
  // failed: <error>" on stderr, exit code 1.
  std::function<Status(Shell& shell)> onSetup;
  // Main thread: another launch of the program asked for this one (its
  // argument list, program name excluded).
  std::function<void(const std::vector<std::string>& args)> onSecondInstance;
  // Main thread: the running program was activated again by the desktop.
  // X11 desktops have no such event apart from a second launch, which comes
  // through onSecondInstance; kept for desktops that have one.
  std::function<void()> onReopen;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // The shell of this process; lives until the process ends.
  virtual Shell& shell() = 0;
  // Runs the event loop on the calling (main) thread; returns the exit code.
  virtual int run(const ShellHooks& hooks) = 0;
};

struct ShellStart {
  std::unique_ptr<ShellHost> host;  // null: end the process with exitCode
  int exitCode = 0;
};

// Main thread, first thing in the program.
ShellStart create_shell(int argc, char** argv);

// The application's reverse-DNS identifier (names the data and runtime
// folders, the autostart entry and the notifying application).
const char* bundle_id();

}  // namespace vm

#pragma once
// What the GTK shell's source files share: the window and tray records.
// The shell is split by role: gtk_shell.cpp (construction and window
// creation), gtk_shell_windows.cpp (window control, screens, pointer),
// gtk_shell_signals.cpp (window signals to window events),
// gtk_shell_events.cpp (events to the pages), gtk_shell_ipc.cpp (page
// messages to the bridge), gtk_shell_commands.cpp (the shell's own
// commands), gtk_shell_tray.cpp (menus and tray items), gtk_shell_desktop.cpp
// (notifications, login item, exit).
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <vector>

#include "shell/gtk_shell.h"

namespace vm {

struct GtkShell::Win {
  GtkShell* shell = nullptr;
  WindowConfig cfg;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  int lastX = INT32_MIN, lastY = INT32_MIN, lastW = -1, lastH = -1;
  bool placed = false;     // has a place of its own (moved or shown before)
  bool pointerIn = false;  // the pointer is over the window (its crossing events)
  // The newest button press on the view (a copy): a drag or a menu the page
  // asks for afterwards starts from the event the user made.
  GdkEvent* lastPress = nullptr;
  // A click here opened another window: no tooltip until the pointer leaves.
  bool tooltipHeld = false;
  // A window asked to show before its page says it is ready (its first view
  // with figures is built) waits for that, at most kPageWaitMs, so that it
  // does not appear empty or half loaded.
  bool pageReady = false;
  bool showWaiting = false;
  bool focusWaiting = false;  // asked to take the focus while waiting: it does once shown
  guint pageWaitTimer = 0;
  // Until its first show, a window that opens on demand keeps its view in an
  // offscreen window where the page is laid out and painted once.
  GtkWidget* warmWindow = nullptr;
  guint warmTimer = 0;
};

inline constexpr guint kPageWaitMs = 3000;

struct GtkShell::Tray {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  int flip = 0;  // which of the two image names is current
};

// Page messages of the window's view go to the shell's bridge.
void connect_message_handler(GtkShell::Win& w);
// The window's GTK signals become the shell's window events.
void connect_window_signals(GtkShell::Win& w);

// Delivers one event (payload: JSON text) to the window's page when it shows
// one of the app's own documents.
void dispatch_event(GtkShell::Win& w, std::string_view event, std::string_view payload);
// The same for several windows, with the payload copied once.
void dispatch_event(const std::vector<GtkShell::Win*>& wins, std::string_view event, std::string_view payload);

// WebKit lays each update of a page over what the view showed before, so a
// see-through part that was painted keeps its old pixels (a badge that went,
// rows under a card that got shorter). A view of a new size starts from a
// cleared surface: a transparent window's view is sized one pixel taller and
// back, and the page is drawn afresh. Nothing for an opaque window.
void clear_view(GtkShell::Win& w);

// Tells the view that the button of `press` went up where the pointer is
// now. A drag or a menu that takes over a press gets its release; without
// this the page would take the button as held and miss the next click.
void release_to_view(const GdkEvent& press);

// A GTK menu whose items report their ids to the shell's menu handler.
// Holds a window at exactly this size (the user cannot resize it).
void pin_window_size(GtkWindow* win, int width, int height);

GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkShell* shell);

}  // namespace vm

// The window's GTK signals turned into the shell's window events.
#include <fmt/format.h>

#include "shell/gtk_shell_internal.h"

namespace vm {
namespace {

// Returning FALSE lets GTK's own focus handling run as well.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_focus(*w, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_focus(*w, false);
  return FALSE;
}

// Configure events and scale changes both end in on_configure, which recomputes the cached frame.
gboolean on_configure_event(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_configure(*w);
  return FALSE;
}

// TRUE stops GTK from destroying the window; on_close_request always returns true.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  return w->shell->on_close_request(*w) ? TRUE : FALSE;
}

// Moves between the window and the view inside it come as "inferior"
// crossings: only crossings of the window's own edge count.
gboolean on_crossing(GtkWidget*, GdkEventCrossing* ev, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  if (ev->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  // Leaving clears the hold that reveal sets, so this window's tooltips come back once the pointer
  // has left it.
  if (ev->type == GDK_LEAVE_NOTIFY) w->tooltipHeld = false;
  w->shell->on_pointer(*w, ev->type == GDK_ENTER_NOTIFY);
  return FALSE;
}

gboolean on_view_press(GtkWidget*, GdkEvent* ev, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  if (ev->type != GDK_BUTTON_PRESS) return FALSE;
  // Only the newest copy is kept. popup_menu takes it over and sets the field to null, so it is
  // freed once.
  if (w->lastPress) gdk_event_free(w->lastPress);
  w->lastPress = gdk_event_copy(ev);
  return FALSE;  // the page gets it as well
}

// Runs before the view's own answer: a held window shows no tooltip.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  if (!w->tooltipHeld) return FALSE;
  // Stopping the emission keeps the view's own handler from supplying a tooltip, so none shows.
  g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_configure(*w);
}

// A page loaded afresh (after its web process ended) has not built its view
// yet: a show waits for it again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
  if (ev == WEBKIT_LOAD_STARTED) static_cast<GtkShell::Win*>(p)->pageReady = false;
}

}  // namespace

// Returns without doing anything when the press has no device or window. Otherwise it turns a copy
// of the press into a synthetic release, with window and screen coordinates taken from the
// pointer's current place, and feeds it through GTK's normal event handling.
void release_to_view(const GdkEvent& press) {
  GdkDevice* pointer = gdk_event_get_device(&press);
  if (!pointer || !press.button.window) return;
  GdkEvent* release = gdk_event_copy(&press);
  release->type = GDK_BUTTON_RELEASE;
  release->button.send_event = TRUE;
  gdk_window_get_device_position_double(release->button.window, pointer, &release->button.x, &release->button.y,
                                        nullptr);
  gdk_device_get_position_double(pointer, nullptr, &release->button.x_root, &release->button.y_root);
  gtk_main_do_event(release);
  gdk_event_free(release);
}

// Every handler gets the Win's address, so the record must stay where it is for as long as these
// widgets can emit.
void connect_window_signals(GtkShell::Win& w) {
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure_event), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "notify::scale-factor", G_CALLBACK(on_scale_changed), &w);
  // Without these masks the window would not receive the crossing events the two handlers below
  // wait for.
  gtk_widget_add_events(w.window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(w.window, "enter-notify-event", G_CALLBACK(on_crossing), &w);
  g_signal_connect(w.window, "leave-notify-event", G_CALLBACK(on_crossing), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_view_press), &w);
  g_signal_connect(w.view, "query-tooltip", G_CALLBACK(on_query_tooltip), &w);
}

// The handler is copied under handlerMu_ and called after the lock is released, so it runs without
// that lock held; on_pointer, on_configure and on_close_request do the same. The page receives the
// bare JSON true or false.
void GtkShell::on_focus(Win& w, bool in) {
  {
    std::lock_guard lock(cacheMu_);
    cache_[w.cfg.label].focused = in;
  }
  dispatch_event(w, "velmora://focus", in ? "true" : "false");
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (fn) fn(w.cfg.label, in ? WindowEvent::FocusGained : WindowEvent::FocusLost);
}

void GtkShell::on_pointer(Win& w, bool in) {
  w.pointerIn = in;
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (fn) fn(w.cfg.label, in ? WindowEvent::PointerEntered : WindowEvent::PointerLeft);
}

void GtkShell::on_configure(Win& w) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  if (!gw) return;
  // The frame is in logical pixels and is multiplied by the scale to get device pixels. For
  // example, a frame at 100,50 of 400x300 at scale 2 gives Rect 200,100,800,600.
  int scale = gdk_window_get_scale_factor(gw);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gw, &frame);
  Rect r{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
  {
    std::lock_guard lock(cacheMu_);
    Cache& k = cache_[w.cfg.label];
    k.rect = r;
    k.scale = scale;
  }
  // Only a mapped window counts as placed, so configures before its first show do not mark it.
  if (gtk_widget_get_mapped(w.window)) w.placed = true;
  // The first configure always reports moved and resized, because the last values start at
  // INT32_MIN and -1.
  bool moved = r.x != w.lastX || r.y != w.lastY;
  bool resized = r.w != w.lastW || r.h != w.lastH;
  w.lastX = r.x, w.lastY = r.y, w.lastW = r.w, w.lastH = r.h;
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (moved) {
    // With the example above the payload is {"x":200,"y":100}.
    dispatch_event(w, "velmora://moved", fmt::format("{{\"x\":{},\"y\":{}}}", r.x, r.y));
    if (fn) fn(w.cfg.label, WindowEvent::Moved);
  }
  if (resized && fn) fn(w.cfg.label, WindowEvent::Resized);
}

bool GtkShell::on_close_request(Win& w) {
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  // Windows live for the whole run: a close request never destroys one. The
  // handler decides for the main window and the ball; the panel just hides.
  if (fn) fn(w.cfg.label, WindowEvent::CloseRequested);
  // With no handler, every window hides; the panel hides even when there is one.
  if (!fn || w.cfg.label == "panel") hide(w.cfg.label);
  return true;
}

}  // namespace vm

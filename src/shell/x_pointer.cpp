/*
 * Reads the pointer through a separate X connection guarded by a mutex, so any thread can call it.
 * Watches root window properties through a GDK filter to report changes to the window manager's
 * work areas.
 */
#include "shell/x_pointer.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <mutex>

namespace vm {

bool query_pointer(PointerState& out) {
  static std::mutex mu;
  static Display* dpy = nullptr;
  static bool tried = false;
  std::lock_guard lock(mu);
  // The display is opened at most once. If that attempt fails, every later call returns false.
  if (!tried) {
    tried = true;
    dpy = XOpenDisplay(nullptr);
  }
  if (!dpy) return false;
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  out.x = rx;
  out.y = ry;
  // Only the first button's state is reported.
  out.left = (mask & Button1Mask) != 0;
  return true;
}

namespace {

struct WorkareaWatch {
  void (*changed)(void*);
  void* data;
};

// _NET_WORKAREA, or a _GTK_WORKAREAS_Dn of the window managers that publish
// one work area per monitor.
GdkFilterReturn on_root_property(GdkXEvent* xev, GdkEvent*, gpointer p) {
  const auto* e = static_cast<const XEvent*>(xev);
  if (e->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  const char* name = gdk_x11_get_xatom_name(e->xproperty.atom);
  // The prefix compare matches _GTK_WORKAREAS_D followed by any desktop number.
  if (name && (std::strcmp(name, "_NET_WORKAREA") == 0 || std::strncmp(name, "_GTK_WORKAREAS_D", 16) == 0)) {
    const auto* w = static_cast<const WorkareaWatch*>(p);
    w->changed(w->data);
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool watch_x_workareas(void (*changed)(void*), void* data) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return false;
  GdkWindow* root = gdk_get_default_root_window();
  // The existing event mask is kept, and property-change events are added so the filter receives
  // them.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  // Lives as long as the program: the filter is never removed.
  gdk_window_add_filter(root, on_root_property, new WorkareaWatch{changed, data});
  return true;
}

}  // namespace vm

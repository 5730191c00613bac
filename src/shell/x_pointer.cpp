#include "shell/x_pointer.h"

#include <X11/Xlib.h>

#include <mutex>

namespace vm {

bool query_pointer(PointerState& out) {
  static std::mutex mu;
  static Display* dpy = nullptr;
  static bool tried = false;
  std::lock_guard lock(mu);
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
  out.left = (mask & Button1Mask) != 0;
  return true;
}

}  // namespace vm

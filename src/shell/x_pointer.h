#pragma once
// The pointer read through a connection to the X server of our own, so any
// thread can ask without waiting for the GTK main loop; and the work areas
// the window manager publishes on the root window.
namespace vm {

struct PointerState {
  int x = 0, y = 0;  // root window coordinates (physical pixels)
  bool left = false;
};

// False when there is no X display.
bool query_pointer(PointerState& out);

// Main thread, after gtk_init: calls `changed(data)` on the main loop each
// time the window manager publishes new work areas. False when GDK's display
// is not X (nothing is watched then).
bool watch_x_workareas(void (*changed)(void*), void* data);

}  // namespace vm

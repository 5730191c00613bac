#pragma once
// The pointer read through a connection to the X server of our own, so any
// thread can ask without waiting for the GTK main loop.
namespace vm {

struct PointerState {
  int x = 0, y = 0;  // root window coordinates (physical pixels)
  bool left = false;
};

// False when there is no X display.
bool query_pointer(PointerState& out);

}  // namespace vm

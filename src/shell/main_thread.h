#pragma once
// Running work on the GTK main thread.
#include <functional>

namespace vm {

// Marks the calling thread as the main thread (once, at start).
void mark_main_thread();
bool on_main_thread();
// Runs fn on the main thread: at once when called there, else as soon as the
// main loop gets to it. Never waits.
void invoke_on_main(std::function<void()> fn);
// Always later, from the main loop, even when called on the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace vm

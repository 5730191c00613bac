/*
 * Records the main thread's id and runs callbacks on the default GLib context, boxing each
 * std::function on the heap so GLib can call it once and then free it.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace vm {
namespace {

// A default id matches no thread, so on_main_thread is false until mark_main_thread runs.
std::thread::id g_main;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main; }

void invoke_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Runs at once if this thread owns the default context, else queues it. destroy_fn frees the box
  // afterwards.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)),
                             destroy_fn);
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy_fn);
}

}  // namespace vm

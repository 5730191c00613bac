#include "shell/web_process_heap.h"

#include <glib.h>

namespace vm {

WebProcessHeap::WebProcessHeap() {
  if (g_getenv("Malloc")) return;
  g_setenv("Malloc", "1", TRUE);
  set_ = true;
}

WebProcessHeap::~WebProcessHeap() {
  if (set_) g_unsetenv("Malloc");
}

}  // namespace vm

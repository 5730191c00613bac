#include "shell/web_process_heap.h"

#include <glib.h>

#include <cstddef>

namespace vm {
namespace {

// WebKit's switch to the system's allocator, and glibc's arena count: with
// one arena the web process holds no more memory than with WebKit's own.
constexpr const char* kVars[2][2] = {{"Malloc", "1"}, {"MALLOC_ARENA_MAX", "1"}};

}  // namespace

WebProcessHeap::WebProcessHeap() {
  for (size_t i = 0; i < 2; ++i) {
    if (g_getenv(kVars[i][0])) continue;
    g_setenv(kVars[i][0], kVars[i][1], TRUE);
    set_[i] = true;
  }
}

WebProcessHeap::~WebProcessHeap() {
  for (size_t i = 0; i < 2; ++i)
    if (set_[i]) g_unsetenv(kVars[i][0]);
}

}  // namespace vm

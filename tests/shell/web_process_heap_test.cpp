#include "shell/web_process_heap.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

std::string env(const char* name) {
  const char* v = g_getenv(name);
  return v ? v : "<unset>";
}

TEST(WebProcessHeap, SystemAllocatorOnlyWhileStartingTheWebProcess) {
  const struct {
    const char* name;
    const char* userMalloc;  // set by the user before, or null
    const char* userArenas;
    const char* duringMalloc;
    const char* duringArenas;
  } cases[] = {
      {"both set, then gone", nullptr, nullptr, "1", "1"},
      {"the user's allocator switch stays", "0", nullptr, "0", "1"},
      {"the user's arena count stays", nullptr, "4", "1", "4"},
  };
  for (const auto& c : cases) {
    g_unsetenv("Malloc");
    g_unsetenv("MALLOC_ARENA_MAX");
    if (c.userMalloc) g_setenv("Malloc", c.userMalloc, TRUE);
    if (c.userArenas) g_setenv("MALLOC_ARENA_MAX", c.userArenas, TRUE);
    {
      WebProcessHeap heap;
      EXPECT_EQ(env("Malloc"), c.duringMalloc) << c.name;
      EXPECT_EQ(env("MALLOC_ARENA_MAX"), c.duringArenas) << c.name;
    }
    EXPECT_EQ(env("Malloc"), c.userMalloc ? c.userMalloc : "<unset>") << c.name;
    EXPECT_EQ(env("MALLOC_ARENA_MAX"), c.userArenas ? c.userArenas : "<unset>") << c.name;
  }
  g_unsetenv("Malloc");
  g_unsetenv("MALLOC_ARENA_MAX");
}

}  // namespace
}  // namespace vm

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
    const char* user;  // set by the user before, or null
    const char* during;
  } cases[] = {
      {"set, then gone", nullptr, "1"},
      {"the user's value stays", "0", "0"},
  };
  for (const auto& c : cases) {
    g_unsetenv("Malloc");
    if (c.user) g_setenv("Malloc", c.user, TRUE);
    {
      WebProcessHeap heap;
      EXPECT_EQ(env("Malloc"), c.during) << c.name;
    }
    EXPECT_EQ(env("Malloc"), c.user ? c.user : "<unset>") << c.name;
  }
  g_unsetenv("Malloc");
}

}  // namespace
}  // namespace vm

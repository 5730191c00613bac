#include "shell/web_process_heap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/env_default.h"

#include "env_pair_cases.h"

namespace vm {
namespace {

TEST(WebProcessHeap, SystemAllocatorOnlyWhileStartingTheWebProcess) {
  expect_env_pair({"Malloc", "MALLOC_ARENA_MAX"},
                  {
                      {"both set, then gone", nullptr, {nullptr, nullptr}, {"1", "1"}},
                      {"the user's allocator switch stays", nullptr, {"0", nullptr}, {"0", "1"}},
                      {"the user's arena count stays", nullptr, {nullptr, "4"}, {"1", "4"}},
                  },
                  [](const EnvPairCase&) { return std::make_unique<WebProcessHeap>(); });
}

// GTK's own threads read the environment while the start adds variables: an
// array a reader may be walking is never freed or changed under it.
TEST(WebProcessHeap, AddingVariablesLeavesTheArrayAReaderHoldsIntact) {
  for (const char* v : {"VELMORA_TEST_FIRST", "VELMORA_TEST_SECOND", "VELMORA_TEST_THIRD"}) g_unsetenv(v);
  EnvDefault first("VELMORA_TEST_FIRST", "1");
  char** held = environ;
  std::vector<std::string> seen;
  for (char** e = held; *e; ++e) seen.emplace_back(*e);
  {
    EnvDefault second("VELMORA_TEST_SECOND", "2");
    EnvDefault third("VELMORA_TEST_THIRD", "3");
    EXPECT_STREQ(g_getenv("VELMORA_TEST_THIRD"), "3");
    // Read as a reader on another thread would: the address sanitizer
    // reports an array that was freed.
    std::vector<std::string> now;
    for (char** e = held; *e; ++e) now.emplace_back(*e);
    EXPECT_EQ(now, seen);
  }
  EXPECT_EQ(g_getenv("VELMORA_TEST_SECOND"), nullptr);
  EXPECT_STREQ(g_getenv("VELMORA_TEST_FIRST"), "1");
}

}  // namespace
}  // namespace vm

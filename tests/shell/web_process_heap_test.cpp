#include "shell/web_process_heap.h"

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
}  // namespace vm

#pragma once
// The weekly tests' names for the shared local-time helpers.
#include "support/local_time.h"

namespace vm::testing_weekly {
using vm::testing::local_ms;
using vm::testing::TzGuard;
}  // namespace vm::testing_weekly

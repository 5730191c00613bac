/*
 * Sets, reads and clears the allocator switch and the launcher's mark in the environment.
 */
#include "shell/launch/program_heap.h"

#include <cstdlib>

namespace vm {

void name_program_heap() {
  // A value already present is the user's, so it is kept and no mark is left.
  if (std::getenv(kProgramHeapVar)) return;
  ::setenv(kProgramHeapVar, "1", 1);
  ::setenv(kProgramHeapMark, "1", 1);
}

bool take_program_heap_mark() {
  const bool set = std::getenv(kProgramHeapMark) != nullptr;
  ::unsetenv(kProgramHeapMark);
  return set;
}

void drop_program_heap() { ::unsetenv(kProgramHeapVar); }

}  // namespace vm

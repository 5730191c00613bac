#pragma once
// What a guard on ending processes asks of the running system about the
// program itself; the process-control backend answers it.
#include <cstdint>

namespace vm {

class SelfLineage {
 public:
  virtual ~SelfLineage() = default;
  virtual uint32_t own_pid() = 0;
  // The program itself, one of its threads or one of its descendants.
  virtual bool is_own(uint32_t pid) = 0;
  // One of the program's ancestors up to its session leader.
  virtual bool is_own_ancestor(uint32_t pid) = 0;
};

}  // namespace vm

#pragma once
// list_ports without re-sending a table the page already holds. The page
// names every reply it asks for (`tag`) and says which one it holds
// (`have`). When the new table is the held one, the reply is
//   {"unchanged":true,"age":<seconds since the held table was made>}
// and the page adds `age` to `idle` and `watched` of its rows with
// `watched` > 0 (those figures grow with the clock while the tracks stay
// the same). Otherwise the reply is the whole table as usual.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inspect/ports/port_table.h"

namespace vm {

// The table as it stays while nothing happens: idle and watched turned
// back into the moments they count from.
uint64_t port_rows_digest(const std::vector<PortRow>& rows, uint64_t nowSecs);

class PortReplyMemory {
 public:
  std::string answer(const std::vector<PortRow>& rows, uint64_t nowSecs, std::optional<uint64_t> tag,
                     std::optional<uint64_t> have);

  // A few callers at most (one page, a test driver).
  static constexpr size_t kKept = 4;

 private:
  struct Sent {
    uint64_t tag, digest, now;
  };
  std::mutex mu_;
  std::deque<Sent> sent_;
};

}  // namespace vm

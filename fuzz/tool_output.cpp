// The readers of other programs' output on arbitrary text: lsof, netstat,
// nettop, the editor's status, docker's and simctl's listings, a clean-up
// command's error line and the startup items' first-seen store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inspect/breakdown/editor.h"
#include "inspect/net/nettop.h"
#include "inspect/ports/netstat.h"
#include "platform/lsof.h"
#include "storage/junk/junk_clean.h"
#include "storage/junk/junk_model.h"
#include "storage/startup/startup_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)vm::parse_lsof(in);
  (void)vm::parse_netstat(in);
  (void)vm::parse_nettop(in);
  (void)vm::parse_editor_status(in);
  (void)vm::docker_items(in);
  (void)vm::simctl_unavailable_udids(in);
  (void)vm::docker_size(in);
  const std::string text(in);
  (void)vm::command_error_line(text, text);
  if (auto seen = vm::parse_seen_store(in)) {
    // What the store's writer makes of it reads back as the same store.
    auto again = vm::parse_seen_store(vm::write_seen_store(*seen));
    if (!again || *again != *seen) __builtin_trap();
  }
  return 0;
}

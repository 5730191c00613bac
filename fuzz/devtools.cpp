// The browser debugging client's readers on arbitrary bytes: the discovery
// reply, WebSocket frames and the messages they carry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "inspect/breakdown/devtools.h"
#include "inspect/breakdown/websocket.h"

namespace {
// Small, so that a frame claiming a large length is refused at once here; the
// cap's own check is the same code at any size.
constexpr uint64_t kFuzzMessageCap = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)vm::devtools_socket_path(in);

  size_t pos = 0;
  vm::ReadExact read = [&](uint8_t* buf, size_t n) -> vm::Status {
    if (size - pos < n) return vm::err("连接关了");
    std::memcpy(buf, data + pos, n);
    pos += n;
    return {};
  };
  // Every message the bytes hold, each read as a reply to call 1.
  for (int i = 0; i < 64; ++i) {
    auto msg = vm::ws_read_message(read, kFuzzMessageCap);
    if (!msg) break;
    if (msg->size() > kFuzzMessageCap) __builtin_trap();
    auto reply = vm::cdp_reply(*msg, 1);
    if (reply && *reply) {
      size_t at = 0;
      const nlohmann::json& r = **reply;
      if (r.is_object() && r.contains("targetInfos"))
        while (vm::next_page_target(r["targetInfos"], at)) {
        }
    }
  }
  return 0;
}

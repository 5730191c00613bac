/*
 * Encodes outgoing text as one masked client frame and decodes incoming frames into whole data
 * messages, following RFC 6455. The reader pulls bytes through the caller's ReadExact, so it keeps
 * no socket or state between calls.
 */
#include "inspect/breakdown/websocket.h"

namespace vm {

namespace {
constexpr uint8_t kMask[4] = {0x5a, 0x3c, 0x96, 0xe1};
}  // namespace

std::string ws_text_frame(std::string_view payload) {
  std::string f;
  const uint64_t n = payload.size();
  // 14 is the largest possible header: 2 bytes, 8 bytes of extended length and a 4-byte mask key.
  f.reserve(n + 14);
  f.push_back(static_cast<char>(0x81));
  // A 300-byte payload takes the 16-bit form: 0x81, 0xFE, 0x01, 0x2C, then the key. The 0x80 bit
  // marks the frame as masked, as every client frame must be.
  if (n <= 125) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 65535) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  }
  for (uint8_t k : kMask) f.push_back(static_cast<char>(k));
  for (size_t i = 0; i < payload.size(); ++i)
    f.push_back(static_cast<char>(static_cast<uint8_t>(payload[i]) ^ kMask[i % 4]));
  return f;
}

Result<std::string> ws_read_message(const ReadExact& read, uint64_t cap) {
  std::string msg;
  for (;;) {
    uint8_t head[2];
    if (Status s = read(head, 2); !s) return err(s.error());
    const bool fin = head[0] & 0x80;
    const uint8_t op = head[0] & 0x0f;
    const bool masked = head[1] & 0x80;
    uint64_t len = head[1] & 0x7f;
    if (len == 126) {
      uint8_t b[2];
      if (Status s = read(b, 2); !s) return err(s.error());
      len = (uint64_t{b[0]} << 8) | b[1];
    } else if (len == 127) {
      uint8_t b[8];
      if (Status s = read(b, 8); !s) return err(s.error());
      len = 0;
      for (uint8_t x : b) len = (len << 8) | x;
    }
    // Checked before the payload buffer is allocated, so an announced length above cap never
    // allocates.
    if (len > cap) return err("消息太大");
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked)
      if (Status s = read(key, 4); !s) return err(s.error());
    const bool data = op != 8 && op != 9 && op != 10;
    // A fragmented message is held to the same bound as one frame.
    if (data && msg.size() + len > cap) return err("消息太大");
    std::string payload(static_cast<size_t>(len), '\0');
    if (len > 0)
      if (Status s = read(reinterpret_cast<uint8_t*>(payload.data()), payload.size()); !s) return err(s.error());
    // Control frames' payloads are still read so the stream stays aligned. Pings and pongs are
    // then dropped, even in the middle of a message, and a close frame ends the read with an error
    // even after fragments.
    if (masked)
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    if (op == 9 || op == 10) continue;
    if (op == 8) return err("连接关了");
    if (fin && msg.empty()) return payload;  // one frame: no copy
    msg += payload;
    if (fin) return msg;
  }
}

}  // namespace vm

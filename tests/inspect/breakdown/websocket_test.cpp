/*
 * Tests the WebSocket framing code: building a masked client text frame, and reading a whole
 * message from a byte source through a ReadExact callback. A local frame helper builds server
 * frames by hand with any opcode, FIN bit, mask and length code. Bytes feeds a string to the
 * reader, so input that runs short fails like a closed connection. Cases cover the three length
 * encodings, fragments joined across control frames, the size cap, close frames and cut-off input.
 */
#include "inspect/breakdown/websocket.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// A server frame, unmasked unless a key is given.
std::string frame(uint8_t op, std::string_view payload, bool fin = true, const uint8_t* key = nullptr,
                  int forceCode = -1) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | op));
  uint64_t n = payload.size();
  uint8_t mask = key ? 0x80 : 0;
  // Lengths 0–125 fit in the second byte, up to 65535 use code 126 plus two bytes, and larger ones
  // use 127 plus eight. For example, 300 gives 126 followed by 0x01 0x2C. forceCode can pick a
  // longer code than needed.
  int code = forceCode >= 0 ? forceCode : n <= 125 ? static_cast<int>(n) : n <= 65535 ? 126 : 127;
  f.push_back(static_cast<char>(mask | code));
  if (code == 126) {
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else if (code == 127) {
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>(n >> (8 * i)));
  }
  if (key) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    f.push_back(static_cast<char>(key ? payload[i] ^ key[i % 4] : payload[i]));
  return f;
}

// Serves data in order. A read that asks for more than remains fails and consumes nothing.
struct Bytes {
  std::string data;
  size_t pos = 0;
  ReadExact reader() {
    return [this](uint8_t* buf, size_t n) -> Status {
      if (data.size() - pos < n) return err("连接关了");
      std::memcpy(buf, data.data() + pos, n);
      pos += n;
      return {};
    };
  }
};

TEST(WsTextFrame, LengthCodesAndMasking) {
  // The sizes sit on each side of the 125 and 65535 boundaries between length codes.
  for (size_t n : {0ul, 125ul, 126ul, 65535ul, 65536ul}) {
    std::string payload(n, 'a');
    std::string f = ws_text_frame(payload);
    ASSERT_EQ(static_cast<uint8_t>(f[0]), 0x81);
    uint8_t code = static_cast<uint8_t>(f[1]);
    EXPECT_TRUE(code & 0x80) << n;
    size_t head = 2;
    if (n <= 125) {
      EXPECT_EQ(code & 0x7f, n);
    } else if (n <= 65535) {
      EXPECT_EQ(code & 0x7f, 126);
      EXPECT_EQ((static_cast<uint8_t>(f[2]) << 8) | static_cast<uint8_t>(f[3]), static_cast<int>(n));
      head = 4;
    } else {
      EXPECT_EQ(code & 0x7f, 127);
      head = 10;
    }
    // Header, then the 4-byte key, then the payload.
    ASSERT_EQ(f.size(), head + 4 + n);
    // Unmasking with the frame's key gives the payload back; reading it as a
    // server frame does too.
    Bytes b{f};
    // The reader must also accept a masked frame and unmask it.
    auto m = ws_read_message(b.reader());
    ASSERT_TRUE(m) << n;
    EXPECT_EQ(*m, payload);
  }
}

TEST(WsReadMessage, LengthCodesFromTheServer) {
  for (size_t n : {125ul, 126ul, 65535ul, 65536ul}) {
    std::string payload(n, 'z');
    Bytes b{frame(1, payload)};
    auto m = ws_read_message(b.reader());
    ASSERT_TRUE(m) << n;
    EXPECT_EQ(m->size(), n);
  }
  // A short payload sent with a long code still reads.
  Bytes b{frame(1, "hi", true, nullptr, 127)};
  EXPECT_EQ(*ws_read_message(b.reader()), "hi");
}

TEST(WsReadMessage, FragmentsJoinedAroundPingsAndPongs) {
  const uint8_t key[4] = {1, 2, 3, 4};
  // The message starts without FIN, then a ping, a masked continuation, a pong and the final
  // continuation. The control frames are skipped, and "next" stays unread for the following call.
  Bytes b{frame(1, "{\"id\":", false) + frame(9, "ping") + frame(0, "1,", false, key) + frame(10, "") +
          frame(0, "\"x\":2}") + frame(1, "next")};
  auto m = ws_read_message(b.reader());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, "{\"id\":1,\"x\":2}");
  EXPECT_EQ(*ws_read_message(b.reader()), "next");
}

TEST(WsReadMessage, OversizedCloseAndShortRead) {
  // An 8-byte length above the cap is refused before anything is allocated.
  std::string big;
  big.push_back(static_cast<char>(0x81));
  big.push_back(static_cast<char>(127));
  // One byte over the default cap.
  uint64_t n = kWsMaxMessage + 1;
  for (int i = 7; i >= 0; --i) big.push_back(static_cast<char>(n >> (8 * i)));
  Bytes b{big};
  EXPECT_EQ(ws_read_message(b.reader()).error(), "消息太大");

  // Fragments that together pass the cap are refused too.
  Bytes frags{frame(1, std::string(60, 'a'), false) + frame(0, std::string(60, 'a'), false) +
              frame(0, std::string(60, 'a'))};
  // With a cap of 100, three 60-byte fragments total 180 and fail, while 60 plus 40 exactly meets
  // the cap and is read.
  EXPECT_EQ(ws_read_message(frags.reader(), 100).error(), "消息太大");
  Bytes fits{frame(1, std::string(60, 'a'), false) + frame(0, std::string(40, 'a'))};
  EXPECT_TRUE(ws_read_message(fits.reader(), 100));

  // A close frame carrying a status code gives the same error as a closed connection.
  Bytes closed{frame(8, "\x03\xe8")};
  EXPECT_EQ(ws_read_message(closed.reader()).error(), "连接关了");
  // Four bytes hold the header and only two of the six payload bytes.
  Bytes cut{frame(1, "abcdef").substr(0, 4)};
  EXPECT_FALSE(ws_read_message(cut.reader()));
}

}  // namespace
}  // namespace vm

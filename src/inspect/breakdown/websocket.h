#pragma once
// The little of WebSocket framing the browser debugging client speaks: one
// masked text frame out, whole messages in (fragments joined, pings and
// pongs dropped), every size bounded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/records/result.h"

namespace vm {

// The browser's listing of every target with its URL is the largest message
// read; a thousand tabs with long URLs stay far below 16 MiB, and no more
// than this is ever held for one message.
constexpr uint64_t kWsMaxMessage = 16ull * 1024 * 1024;

// A final text frame carrying `payload`, masked with the client's fixed key.
std::string ws_text_frame(std::string_view payload);

// Reads exactly `n` bytes into `buf`, or answers the failure's text.
using ReadExact = std::function<Status(uint8_t* buf, size_t n)>;

// The next data message: frames are read until a final one, control frames
// in between are dropped. "消息太大" when a frame or the joined message
// exceeds `cap`; "连接关了" on a close frame.
Result<std::string> ws_read_message(const ReadExact& read, uint64_t cap = kWsMaxMessage);

}  // namespace vm

#pragma once
// The reader of macOS netstat's socket listing ("netstat -anv -p tcp|udp"),
// kept beside the Linux socket source so that both give the same rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sockets.h"

namespace vm {

// "127.0.0.1.631" -> (127.0.0.1, 631); "*.*" -> (*, 0); no "." -> (text, 0).
std::pair<std::string, uint16_t> split_addr_port(std::string_view text);

// Every socket line of one netstat run, in its order; rows without a local
// port dropped.
std::vector<SocketRow> parse_netstat(std::string_view text);

}  // namespace vm

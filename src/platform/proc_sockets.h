#pragma once
// The Internet sockets of one process from /proc, in the rows `lsof -nP -a
// -p PID -i` prints: a few milliseconds where running lsof walks every
// process of the machine first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lsof.h"

namespace vm {

// One row per TCP or UDP socket the process holds, by descriptor number:
// COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME [(STATE)]; NAME is
// "host:port" ("*" for any address, IPv6 hosts in brackets), with
// "->host:port" for a connected socket; TCP rows carry their state. Empty
// when the process is gone or its descriptors cannot be read.
std::vector<LsofRow> pid_socket_rows(const std::string& root, uint32_t pid);

// "0100007F:1F90" (IPv4) or the 32-hex-digit IPv6 form, as /proc/net shows
// it, to lsof's "127.0.0.1:8080" / "[::1]:8080" / "*:8080".
std::string proc_net_endpoint(std::string_view hex);

}  // namespace vm

/*
 * Sorts socket hosts into loopback or not, and rows into listening or not, by protocol and peer
 * port.
 */
#include "platform/sockets.h"

namespace vm {

bool is_loopback_addr(std::string_view host) {
  return host.substr(0, 4) == "127." || host == "localhost" || host == "::1";
}

bool is_listening(const SocketRow& row) {
  if (row.proto == "TCP") return row.state == "LISTEN";
  return row.rport == 0;
}

}  // namespace vm

/*
 * Parses netstat socket lines into SocketRow records holding the protocol, both endpoints, the
 * state, the byte counts and the owning process.
 */
#include "inspect/ports/netstat.h"

#include <tuple>

#include "core/util/text.h"

namespace vm {

std::pair<std::string, uint16_t> split_addr_port(std::string_view text) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return {std::string(text), 0};
  return {std::string(text.substr(0, dot)), parse_decimal<uint16_t>(text.substr(dot + 1)).value_or(0)};
}

std::vector<SocketRow> parse_netstat(std::string_view text) {
  std::vector<SocketRow> rows;
  for (std::string_view line : split_lines(text)) {
    auto c = split_words(line);
    // Lines with fewer than 11 columns, such as headings, are skipped.
    if (c.size() < 11) continue;
    SocketRow r;
    if (c[0].substr(0, 3) == "tcp") r.proto = "TCP";
    else if (c[0].substr(0, 3) == "udp") r.proto = "UDP";
    else continue;
    std::tie(r.local, r.lport) = split_addr_port(c[3]);
    std::tie(r.remote, r.rport) = split_addr_port(c[4]);
    size_t at;  // first byte column, 0-based
    // A numeric column 5 means the line has no state column, so the byte counts start there.
    if (parse_decimal<uint64_t>(c[5])) {
      at = 5;
    } else {
      r.state = std::string(c[5]);
      at = 6;
    }
    r.rx = parse_decimal<uint64_t>(c[at]).value_or(0);
    // The sent count is 0 when its column is missing or not decimal.
    r.tx = at + 1 < c.size() ? parse_decimal<uint64_t>(c[at + 1]).value_or(0) : 0;
    // The process column: "name:pid", a name with spaces spread over
    // several columns, and a name that may hold ":" itself.
    for (size_t j = at + 4; j < c.size(); ++j) {
      // For example, the columns "My" and "App:42" give the name "My App" and pid 42; the last
      // colon splits, so a name may hold colons.
      size_t colon = c[j].rfind(':');
      if (colon == std::string_view::npos) continue;
      auto pid = parse_decimal<uint32_t>(c[j].substr(colon + 1));
      if (!pid) continue;
      r.pid = *pid;
      std::string name;
      for (size_t k = at + 4; k < j; ++k) {
        name.append(c[k]);
        name += ' ';
      }
      name.append(c[j].substr(0, colon));
      r.name = std::move(name);
      break;
    }
    // Rows without a parsable local port are dropped.
    if (r.lport == 0) continue;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace vm

/*
 * Turns lsof rows into the users of a port and into the connections of one process, and writes
 * both as JSON arrays. Rows are read by column position: 0 is the command, 1 the pid, 7 the
 * protocol, 8 the address and 9 the state when present.
 */
#include "inspect/ports/lookup.h"

#include <algorithm>
#include <set>

#include "core/records/record_fields.h"
#include "core/util/text.h"
#include "platform/sockets.h"

namespace vm {

std::vector<PortUser> port_users(const std::vector<LsofRow>& rows,
                                 const std::unordered_map<uint32_t, std::string>& names) {
  std::vector<PortUser> out;
  std::set<std::pair<uint32_t, std::string>> seen;
  for (const LsofRow& row : rows) {
    // Rows whose pid column is not decimal, such as a heading line, are skipped.
    auto pid = parse_decimal<uint32_t>(row[1]);
    if (!pid) continue;
    // The first row for each (pid, address) pair wins, and later duplicates are dropped.
    if (!seen.emplace(*pid, row[8]).second) continue;
    PortUser u;
    u.pid = *pid;
    auto n = names.find(*pid);
    // A name from the sample is preferred over lsof's command column.
    u.name = n != names.end() ? n->second : lsof_command_name(row[0]);
    u.proto = row[7];
    u.addr = row[8];
    u.state = row.size() > 9 ? lsof_state(row[9]) : "";
    out.push_back(std::move(u));
  }
  // The sort is stable, so listeners move to the front and every group keeps lsof's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const PortUser& a, const PortUser& b) { return a.state == "LISTEN" && b.state != "LISTEN"; });
  return out;
}

std::string write_port_users(const std::vector<PortUser>& users) {
  return write_fields_array(users, [](auto& u, auto&& field) {
    field("pid", u.pid);
    field("name", u.name);
    field("proto", u.proto);
    field("addr", u.addr);
    field("state", u.state);
  });
}

ConnRow next_conn_row(const LsofRow& row) {
  ConnRow c;
  c.proto = row[7];
  const std::string& name = row[8];
  // An address "local->remote" is split at the arrow; without an arrow only `local` is set.
  size_t arrow = name.find("->");
  if (arrow == std::string::npos) {
    c.local = name;
  } else {
    c.local = name.substr(0, arrow);
    c.remote = name.substr(arrow + 2);
  }
  c.state = row.size() > 9 ? lsof_state(row[9]) : "";
  return c;
}

std::vector<ConnRow> proc_conn_rows(const std::vector<LsofRow>& rows) {
  std::vector<ConnRow> out;
  out.reserve(rows.size());
  for (const LsofRow& r : rows)
    if (r.size() >= 9) out.push_back(next_conn_row(r));
  std::stable_sort(out.begin(), out.end(), [](const ConnRow& a, const ConnRow& b) {
    // When either side has no peer, a row with a peer goes before one without; two rows without a
    // peer compare equal and keep their order.
    if (a.remote.empty() || b.remote.empty()) return !a.remote.empty() && b.remote.empty();
    return a.remote < b.remote;
  });
  return out;
}

std::string write_conn_rows(const std::vector<ConnRow>& rows) {
  return write_fields_array(rows, [](auto& c, auto&& field) {
    field("proto", c.proto);
    field("local", c.local);
    field("remote", c.remote);
    field("state", c.state);
  });
}

// For example, port 8080 gives "-nP -i :8080".
std::vector<std::string> lookup_lsof_args(uint16_t port) { return {"-nP", "-i", ":" + std::to_string(port)}; }

// "-a" makes lsof require both conditions, so only internet sockets of that pid are listed.
std::vector<std::string> conns_lsof_args(uint32_t pid) { return {"-nP", "-i", "-a", "-p", std::to_string(pid)}; }

}  // namespace vm

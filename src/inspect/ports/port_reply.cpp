/*
 * Hashes the rows' JSON after idle and watched are turned back into fixed moments. Under a lock,
 * it keeps the last few (tag, digest, time) entries, so answer can tell a page that its held table
 * still stands.
 */
#include "inspect/ports/port_reply.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "core/records/json_writer.h"

namespace vm {

uint64_t port_rows_digest(const std::vector<PortRow>& rows, uint64_t now) {
  std::vector<PortRow> stable;
  stable.reserve(rows.size());
  for (const PortRow& r : rows) {
    PortRow s = r;
    if (r.watched > 0) {
      // With now 1000, an idle of 40 becomes 960, which stays 960 while nothing happens; min keeps
      // the subtraction from wrapping when a figure exceeds now.
      s.idle = now - std::min(now, r.idle);
      s.watched = now - std::min(now, r.watched);
    }
    stable.push_back(std::move(s));
  }
  std::string text = write_port_rows(stable);
  return std::hash<std::string_view>{}(text);
}

std::string PortReplyMemory::answer(const std::vector<PortRow>& rows, uint64_t now, std::optional<uint64_t> tag,
                                    std::optional<uint64_t> have) {
  if (!tag && !have) return write_port_rows(rows);
  uint64_t digest = port_rows_digest(rows, now);
  std::lock_guard l(mu_);
  if (have) {
    auto held = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.tag == *have; });
    // A held entry stamped later than now is ignored, so age cannot wrap.
    if (held != sent_.end() && held->digest == digest && now >= held->now) {
      JsonOut o;
      o.begin_object().field("unchanged", true).field("age", now - held->now).end_object();
      return o.take();
    }
  }
  if (tag) {
    std::erase_if(sent_, [&](const Sent& s) { return s.tag == *tag; });
    sent_.push_back(Sent{*tag, digest, now});
    while (sent_.size() > kKept) sent_.pop_front();
  }
  return write_port_rows(rows);
}

}  // namespace vm

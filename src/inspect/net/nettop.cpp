#include "inspect/net/nettop.h"

#include "platform/files.h"

namespace vm {
namespace {

// An optional "+", then decimal digits only, within `max`.
std::optional<uint64_t> whole(std::string_view s, uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::vector<std::string> nettop_args() { return {"-P", "-L", "1", "-s", "1", "-n", "-x", "-J", "bytes_in,bytes_out"}; }

PidTraffic parse_nettop(std::string_view text) {
  PidTraffic out;
  bool heading = true;
  for_lines(text, [&](std::string_view line) {
    if (heading) {
      heading = false;
      return;
    }
    size_t c1 = line.find(',');
    if (c1 == std::string_view::npos) return;
    size_t c2 = line.find(',', c1 + 1);
    if (c2 == std::string_view::npos) return;
    size_t c3 = line.find(',', c2 + 1);
    std::string_view proc = line.substr(0, c1);
    std::string_view in = line.substr(c1 + 1, c2 - c1 - 1);
    std::string_view outField =
        line.substr(c2 + 1, c3 == std::string_view::npos ? std::string_view::npos : c3 - c2 - 1);
    size_t dot = proc.rfind('.');
    auto pid = whole(dot == std::string_view::npos ? proc : proc.substr(dot + 1), UINT32_MAX);
    auto rx = whole(trim(in), UINT64_MAX);
    auto tx = whole(trim(outField), UINT64_MAX);
    if (!pid || !rx || !tx) return;
    PidBytes& b = out[static_cast<uint32_t>(*pid)];
    b.rx += *rx;
    b.tx += *tx;
  });
  return out;
}

}  // namespace vm

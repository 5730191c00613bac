/*
 * Builds nettop's arguments and folds its CSV output into per-pid byte sums.
 */
#include "inspect/net/nettop.h"

#include "core/util/text.h"

namespace vm {
std::vector<std::string> nettop_args() { return {"-P", "-L", "1", "-s", "1", "-n", "-x", "-J", "bytes_in,bytes_out"}; }

PidTraffic parse_nettop(std::string_view text) {
  PidTraffic out;
  // The first line is taken as the heading whatever it holds.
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
    // The pid is the text after the last dot of the process column, for example "some.app.123"
    // gives 123; a column without a dot must be the pid itself.
    size_t dot = proc.rfind('.');
    auto pid = parse_decimal<uint32_t>(dot == std::string_view::npos ? proc : proc.substr(dot + 1));
    auto rx = parse_decimal<uint64_t>(trim(in));
    // The out field ends at the third comma or at the end of the line.
    auto tx = parse_decimal<uint64_t>(trim(outField));
    // A line whose pid, in or out field is not decimal is dropped as a whole.
    if (!pid || !rx || !tx) return;
    PidBytes& b = out[*pid];
    b.rx += *rx;
    b.tx += *tx;
  });
  return out;
}

}  // namespace vm

#pragma once
// Readers of macOS's launch tools, beside the Linux sources of the same
// records (platform/linux/startup_sources.h): a property list as
// `plutil -convert json -o - <path>` prints it, `launchctl print-disabled
// <domain>`, the signer in `codesign -dv --verbose=2` output and the pids of
// `launchctl list`. Linux never runs these tools.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "storage/startup/startup_model.h"

namespace vm {

// One launch item from plutil's JSON of the property list at `path`:
// Label (a text, required; empty allowed), program from Program or the
// first ProgramArguments text, args from the second ProgramArguments text
// on, appPath, RunAtLoad, KeepAlive (true or any dictionary), Disabled,
// missing (no program, or an absolute one `exists` says is not there) and
// mtime from the list's modification seconds (none or negative: 0). None
// when the text is not JSON or holds no text Label. Owner, signer, pid and
// firstSeen are left for the listing.
std::optional<StartupItem> launch_item_from_plist(std::string_view plutilJson, const std::string& path,
                                                  const std::string& scope,
                                                  const std::function<bool(const std::string&)>& exists,
                                                  std::optional<int64_t> mtimeSecs);

// `launchctl print-disabled <domain>`: label → disabled. "true" and
// "disabled" mean disabled, any other value enabled; a later line wins.
std::map<std::string, bool> parse_disabled_services(std::string_view output);

// The item's disabled mark after launchd's own: a daemon is looked up in
// the system domain only, anything else in the user's gui domain; a label
// neither lists keeps the property list's Disabled.
bool launchd_disabled(const StartupItem& item, const std::map<std::string, bool>& gui,
                      const std::map<std::string, bool>& system);

// The signer in codesign's report (its standard error): "Apple" for an
// Apple or "Software Signing" authority, else the first authority's name
// without its team id; empty without an "Authority=" line.
std::string parse_codesign_signer(std::string_view report);

// `launchctl list`: the pids in its first column (the header line skipped,
// "-" and anything not an unsigned 32-bit number left out).
std::set<uint32_t> parse_launchctl_pids(std::string_view output);

}  // namespace vm

#pragma once
// Process tags (the role of a helper process read from its arguments) and
// app attribution (the application a process belongs to). The texts are
// matched by suggestions, alert and auto rules and the ignore list.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records/records.h"

namespace vm {

std::vector<std::string> proc_tags(const std::vector<std::string>& args);

// The bundle of an executable inside "<Name>.app/": Name; none otherwise.
std::optional<std::string> bundle_name(std::string_view exe);

// Executable prefixes of system processes: the macOS ones, then Linux's.
const std::vector<std::string>& system_prefixes();

// Sets `app` of every record: its own bundle, else the nearest ancestor's
// (at most 40 steps up), else "系统" for pid 0/1, root, kernel threads and
// executables under a system prefix, else its name. `bundle_of` gives a
// record's own bundle; bundle_name(exe) when empty.
void assign_apps(std::vector<Proc>& procs,
                 const std::function<std::optional<std::string>(const Proc&)>& bundle_of = {});

// A browser's zygote: on Linux its renderers hang below it, not below the
// browser, so whoever asks whose helper a process is walks up through it.
bool is_zygote(const Proc& p);

// The process `p` hangs below, looked up through the zygotes between them:
// the first ancestor that is no zygote or that `stops` accepts. Null when
// the chain leaves `byPid` or a zygote is its own parent.
const Proc* parent_through_zygotes(const std::unordered_map<uint32_t, const Proc*>& byPid, const Proc& p,
                                   const std::function<bool(const Proc&)>& stops = {});

bool is_ignored(const Proc& p, const std::set<std::string>& ignore);

}  // namespace vm

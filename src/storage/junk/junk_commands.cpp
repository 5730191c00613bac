#include "storage/junk/junk_commands.h"

#include <string>
#include <vector>

namespace vm {
namespace {

std::string junk_snapshot_json() { return R"({"items":[],"at":0,"scanning":false})"; }
Reply junk_scan(App&) { return junk_snapshot_json(); }
Reply junk_clean(App&, const std::vector<std::string>&, const std::string&) { return err(kNotAvailable); }

const Command kRows[] = {
    {"junk_cached", RunsOn::Main, [](App&, ArgDecoder&) -> Reply { return junk_snapshot_json(); }},
    {"junk_scan", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return junk_scan(app); }},
    {"junk_clean", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply {
       auto ids = a.texts("ids");
       std::string mode = a.text("mode");
       return junk_clean(app, ids, mode);
     }},
};

}  // namespace

CommandRows junk_commands() { return kRows; }

}  // namespace vm

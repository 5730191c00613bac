#include "storage/startup/startup_commands.h"

#include <string>

namespace vm {
namespace {

Reply startup_list(App&) { return std::string("[]"); }
Reply startup_toggle(App&, const std::string&, bool, bool) { return err(kNotAvailable); }

const Command kRows[] = {
    {"startup_list", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return startup_list(app); }},
    {"startup_toggle", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply {
       std::string id = a.text("id");
       bool enable = a.boolean("enable");
       bool admin = a.boolean("admin");
       return startup_toggle(app, id, enable, admin);
     }},
};

}  // namespace

CommandRows startup_commands() { return kRows; }

}  // namespace vm

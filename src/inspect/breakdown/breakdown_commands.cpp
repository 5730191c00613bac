#include "inspect/breakdown/breakdown_commands.h"

namespace vm {
namespace {

Reply app_breakdown(App& app, const std::string&) {
  if (!app.state.lock()->latest) return err(kNoSample);
  return err(kNotAvailable);
}

const Command kRows[] = {
    {"app_breakdown", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply { return app_breakdown(app, a.text("name")); }},
};

}  // namespace

CommandRows breakdown_commands() { return kRows; }

}  // namespace vm

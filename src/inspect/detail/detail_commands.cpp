#include "inspect/detail/detail_commands.h"

namespace vm {
namespace {

Reply proc_detail(App& app, uint32_t) {
  if (!app.state.lock()->latest) return err(kNoSample);
  return err(kNotAvailable);
}

const Command kRows[] = {
    {"proc_detail", RunsOn::Worker, [](App& app, ArgDecoder& a) -> Reply { return proc_detail(app, a.pid("pid")); }},
};

}  // namespace

CommandRows detail_commands() { return kRows; }

}  // namespace vm

/*
 * Registers app_breakdown, which runs on the pool, builds the named app's breakdown from the
 * latest snapshot and answers its JSON text or an error.
 */
#include "inspect/breakdown/breakdown_commands.h"

#include <memory>

#include "inspect/breakdown/breakdown.h"

namespace vm {
namespace {

Reply app_breakdown(App& app, const std::string& name) {
  std::shared_ptr<const Snapshot> snap = app.state.lock()->latest;
  if (!snap) return err(kNoSample);
  auto b = build_breakdown(snap->procs, name, system_breakdown_sources());
  if (!b) return err(b.error());
  return write_breakdown(*b);
}

const Command kRows[] = {
    {"app_breakdown", RunsOn::Pool,
     [](App& app, ArgDecoder& a) -> Reply { return app_breakdown(app, a.text("name")); }},
};

}  // namespace

CommandRows breakdown_commands() { return kRows; }

}  // namespace vm

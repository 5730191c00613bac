#pragma once
// The app breakdown of one application: its processes explained by the
// editor's own window report, by Chromium process type, or by process tree.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records/result.h"
#include "inspect/breakdown/breakdown_model.h"
#include "inspect/breakdown/chromium.h"
#include "inspect/breakdown/editor.h"

namespace vm {

struct BreakdownSources {
  // The command lines of the given processes.
  std::function<CommandTable(const std::vector<uint32_t>& pids)> commands;
  ListDir listDir;
  std::function<EditorStatus(const std::string& tool)> readEditor;
  ChromiumSources chromium;
};
// /proc, the editor's tool, the debugging client, HOME.
BreakdownSources system_breakdown_sources();

bool is_browser_name(const std::string& name);

// The processes whose command lines a breakdown of `apps` reads: the app's
// own and every process below them (ascending, each once).
std::vector<uint32_t> breakdown_command_pids(const BreakdownIndex& idx, const std::vector<const Proc*>& apps);

// "「{name}」现在没有进程在跑" when no process (other than pid 0) has the app name.
Result<Breakdown> build_breakdown(const std::vector<Proc>& procs, const std::string& name, const BreakdownSources& src);

}  // namespace vm

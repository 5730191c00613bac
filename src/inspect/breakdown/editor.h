#pragma once
// Editors that report their own windows: the command-line tool beside the
// editor's executable, its "--status" table and the section built from it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/breakdown/breakdown_model.h"

namespace vm {

// pid to the editor's description of it.
using EditorStatus = std::map<uint32_t, std::string>;

using ListDir = std::function<std::vector<std::string>(const std::string&)>;

// The first app process whose editor folder holds a known tool: for an
// executable inside an ".app" bundle its Contents/Resources/app/bin, else the
// "bin" folder beside the executable, then its resources/app/bin. Only the
// known tool names are ever chosen, so no other program of the folder runs.
std::optional<std::string> find_editor_cli(const std::vector<const Proc*>& apps, const ListDir& listDir);

// Runs the tool with "--status" (10 s limit, output drained while it runs)
// and reads its table; empty when it fails, prints none or prints text that
// is not valid UTF-8.
EditorStatus read_editor_status(const std::string& tool);
EditorStatus parse_editor_status(std::string_view text);

std::string editor_role(std::string_view description);

BreakdownSection build_editor_section(const BreakdownIndex& idx, const std::vector<const Proc*>& apps,
                                      const std::string& name, const EditorStatus& status);

}  // namespace vm

#include "inspect/net/net_commands.h"

#include <exception>

#include "inspect/net/net_traffic.h"

namespace vm {
namespace {

Reply net_list(App& app) {
  // The command never answers an error: a reading that fails on the way
  // gives the empty list.
  try {
    return net_list_json(read_net_traffic(app));
  } catch (const std::exception&) {
    return std::string(kEmptyNetList);
  }
}

const Command kRows[] = {
    {"net_list", RunsOn::Pool, [](App& app, ArgDecoder&) -> Reply { return net_list(app); }},
};

}  // namespace

CommandRows net_commands() { return kRows; }

}  // namespace vm

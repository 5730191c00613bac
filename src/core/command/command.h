#pragma once
// One row of the IPC command table: its name, where its body runs and the
// body itself. The dispatcher owns the table; every subsystem contributes
// its own rows and never parses arguments by hand (ArgDecoder does).
#include <span>
#include <string>
#include <string_view>

#include "core/command/args.h"
#include "core/records/result.h"
#include "core/state/app_state.h"

namespace vm {

// Main: at once on the main thread. Worker: on the async runtime, waiting
// for its tools on the worker itself. Pool: on the runtime's blocking pool.
// Thread: on a thread of its own, for a wait as long as a person takes (the
// administrator prompt), which must hold up nothing else.
enum class RunsOn { Main, Worker, Pool, Thread };

using Reply = Result<std::string>;
using CommandBody = Reply (*)(App&, ArgDecoder&);

struct Command {
  std::string_view name;
  RunsOn runsOn;
  CommandBody body;
};

using CommandRows = std::span<const Command>;

inline Reply reply_null() { return std::string("null"); }

// Error texts shared by the command bodies.
inline constexpr const char* kNoSample = "还没采到数据";
inline constexpr const char* kNothingToEnd = "没有能结束的进程";
inline constexpr const char* kNotAvailable = "这台机器上还不能用这个功能";

}  // namespace vm

#pragma once
// A throw-away data folder, a fake shell and the shared state around them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vm::test {

struct TempDir {
  std::string path = make_temp_dir("core");
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Shells live until the process ends: threads the code under test starts
// (the ball watcher, notification threads) keep using the shell they got.
// The program's three windows exist (hidden) and work posted to the main
// thread waits for drain_main(), so tests see what was posted.
inline FakeShell& lasting_shell() {
  static auto* all = new std::vector<FakeShell*>();
  auto* shell = new FakeShell();
  shell->add_windows({"main", "panel", "ball"});
  shell->mainThread = MainThread::Queued;
  all->push_back(shell);
  return *all->back();
}

struct Env {
  TempDir dir;
  FakeShell& shell = lasting_shell();
  WakeChannel wake = make_wake_channel();
  AppState state{wake.sender};
  App app{shell, state, dir.path, settings_path(dir.path)};

  // How many wake messages the sampler would see now.
  int wakes() {
    int n = 0;
    while (wake.receiver.try_recv() == WakeResult::Woken) ++n;
    return n;
  }
};

// Points HOME and XDG_CONFIG_HOME somewhere else for the guard's life.
struct EnvVarGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> old;
  void set(const char* name, const char* value) {
    const char* v = std::getenv(name);
    old.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVarGuard() {
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
};

inline Proc proc(uint32_t pid, uint32_t ppid, const std::string& name, uint64_t mem = 0) {
  Proc p;
  p.pid = pid;
  p.ppid = ppid;
  p.name = name;
  p.mem = mem;
  return p;
}

inline void set_latest(AppState& st, std::vector<Proc> procs, std::vector<Suggestion> sug = {}) {
  auto s = std::make_shared<Snapshot>();
  s->ts = 1;
  s->procs = std::move(procs);
  s->suggest = std::move(sug);
  st.lock()->latest = std::move(s);
}

}  // namespace vm::test

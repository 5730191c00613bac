// links: junk startup state records platform command
// The junk scan of a home folder holding 100,000 cache files, beside `du -s`
// of the same folders run as a process (goal: at most half du's time; as
// the command runs it, with the login shell and the Docker lookup, on a
// machine without Docker: at most du's time), and
// the startup listing of 200 units and 50 autostart entries (goal: under
// 150 ms; the tools are stand-ins that print prepared output), and the
// listing of this machine's own items with its real systemctl and
// dpkg-query (goal: under 200 ms once the package owners are known; the
// first listing of a run asks dpkg-query, which reads every package's file
// list).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../tests/support/temp_tree.h"
#include "platform/system.h"
#include "storage/junk/junk_model.h"
#include "storage/junk/junk_scan.h"
#include "storage/startup/startup_scan.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

struct JunkHome {
  test::TempTree t;
  std::string home = t.path("home");
  std::vector<std::string> folders;
  JunkHome() {
    auto cat = junk_catalogue();
    const size_t files = 100000;
    size_t perFolder = files / cat.size() + 1, made = 0;
    std::string data(600, 'x');
    for (const JunkCategory& c : cat) {
      std::string dir = home + "/" + c.path;
      folders.push_back(dir);
      for (size_t i = 0; i < perFolder && made < files; ++i, ++made) {
        std::string sub = dir + "/d" + std::to_string(i / 100);
        if (i % 100 == 0) fs::create_directories(sub);
        std::ofstream(sub + "/f" + std::to_string(i)) << data;
      }
    }
  }
};

JunkHome& junk_home() {
  static JunkHome h;
  return h;
}

double du_seconds(const JunkHome& h) {
  std::vector<std::string> args = {"-s"};
  args.insert(args.end(), h.folders.begin(), h.folders.end());
  auto t0 = std::chrono::steady_clock::now();
  run_with_timeout("/usr/bin/du", args, 120);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_JunkScan100kFiles(benchmark::State& state) {
  JunkHome& h = junk_home();
  ScanContext ctx;
  ctx.home = h.home;
  ctx.shell = h.t.path("no-shell");  // no Docker
  double scanSecs = 0;
  for (auto _ : state) {
    JunkCache cache;
    auto t0 = std::chrono::steady_clock::now();
    scan_junk(cache, ctx);
    scanSecs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(cache.items.size());
  }
  double du = 0;
  for (int i = 0; i < 3; ++i) du += du_seconds(h);
  du /= 3;
  state.counters["du_ms"] = du * 1000;
  state.counters["scan_vs_du"] = (scanSecs / double(state.iterations())) / du;
}
BENCHMARK(BM_JunkScan100kFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The scan as the junk_scan command runs it: this user's login shell and
// the Docker lookup of the program (goal on a machine without Docker: at
// most du's time, so the shell's start-up is never paid).
void BM_JunkScanAsTheCommandRunsIt(benchmark::State& state) {
  JunkHome& h = junk_home();
  double scanSecs = 0;
  for (auto _ : state) {
    JunkCache cache;
    auto t0 = std::chrono::steady_clock::now();
    scan_junk(cache, junk_scan_context(h.home));
    scanSecs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(cache.items.size());
  }
  double du = 0;
  for (int i = 0; i < 3; ++i) du += du_seconds(h);
  du /= 3;
  state.counters["du_ms"] = du * 1000;
  state.counters["scan_vs_du"] = (scanSecs / double(state.iterations())) / du;
  state.counters["docker"] = junk_scan_context(h.home).docker.empty() ? 0 : 1;
}
BENCHMARK(BM_JunkScanAsTheCommandRunsIt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DuOfTheSameFolders(benchmark::State& state) {
  JunkHome& h = junk_home();
  for (auto _ : state) du_seconds(h);
}
BENCHMARK(BM_DuOfTheSameFolders)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct StartupMachine {
  test::TempTree t;
  StartupEnv env;
  StartupMachine() {
    env.configHome = t.path("home/.config");
    env.configDirs = {t.path("root/etc/xdg")};
    env.root = t.path("root");
    env.seenPath = t.path("data/startup-seen.json");
    env.pathDirs = {"/usr/bin"};
    std::string states, owners;
    for (int i = 0; i < 200; ++i) {
      std::string n = "svc" + std::to_string(i);
      t.write("root/usr/bin/" + n, "");
      chmod(t.path("root/usr/bin/" + n).c_str(), 0755);
      t.write("root/etc/systemd/system/" + n + ".service",
              "[Unit]\nDescription=" + n + "\n[Service]\nExecStart=/usr/bin/" + n +
                  " --flag\nRestart=always\n[Install]\nWantedBy=multi-user.target\n");
      states += n + ".service enabled enabled\n";
      owners += "pkg" + std::to_string(i) + ": /usr/bin/" + n + "\n";
    }
    for (int i = 0; i < 50; ++i) {
      t.write("home/.config/autostart/app" + std::to_string(i) + ".desktop",
              "[Desktop Entry]\nType=Application\nName=App " + std::to_string(i) + "\nExec=/usr/bin/svc" +
                  std::to_string(i) + " --tray\n");
    }
    t.write("tools/states", states);
    t.write("tools/owners", owners);
    env.systemctl = tool("systemctl", "[ \"$1\" = --user ] && exit 0\ncat '" + t.path("tools/states") + "'\n");
    env.dpkgQuery = tool("dpkg-query", "cat '" + t.path("tools/owners") + "'\n");
  }
  std::string tool(const std::string& name, const std::string& body) {
    t.write("tools/" + name, "#!/bin/sh\n" + body);
    chmod(t.path("tools/" + name).c_str(), 0755);
    return t.path("tools/" + name);
  }
};

void BM_StartupList200Units50Entries(benchmark::State& state) {
  static StartupMachine m;
  Snapshot snap;
  for (int i = 0; i < 1000; ++i) {
    Proc p;
    p.pid = uint32_t(1000 + i);
    p.exe = "/usr/lib/x/" + std::to_string(i);
    snap.procs.push_back(p);
  }
  for (auto _ : state) {
    auto items = scan_startup_items(m.env, &snap, now_ms());
    benchmark::DoNotOptimize(items.size());
  }
}
BENCHMARK(BM_StartupList200Units50Entries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// This machine as the program lists it; startup-seen.json goes to a
// private folder.
void BM_StartupListThisMachine(benchmark::State& state) {
  static test::TempTree data;
  static StartupState kept;
  StartupEnv env = default_startup_env(data.path("startup-seen.json"));
  env.state = &kept;
  if (state.range(0) == 0) {
    // First listing: nothing known yet.
    for (auto _ : state) {
      StartupState fresh;
      env.state = &fresh;
      benchmark::DoNotOptimize(scan_startup_items(env, nullptr, now_ms()).size());
    }
  } else {
    scan_startup_items(env, nullptr, now_ms());
    for (auto _ : state) benchmark::DoNotOptimize(scan_startup_items(env, nullptr, now_ms()).size());
  }
}
BENCHMARK(BM_StartupListThisMachine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vm

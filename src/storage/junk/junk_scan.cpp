/*
 * Measures the junk a user's home holds and stores the result in a JunkCache. scan_junk builds one
 * task for Docker's report, the pnpm store and the Go module cache, one for each catalogue row and
 * one for each node_modules folder found. A pool of threads takes the tasks one at a time under a
 * mutex, and task_items turns each task into zero or more JunkItems. Items below kMinItemSize are
 * dropped, except pnpm, which carries no size; the rest go to onItem and into a shared list. After
 * every thread has joined, the list is sorted largest first and stored under the cache's `mu`.
 * publish then copies it, without paths and cmd, into the view that snapshot reads.
 */
#include "storage/junk/junk_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/util/text.h"
#include "platform/config_dirs.h"
#include "platform/files.h"
#include "platform/system.h"
#include "storage/junk/junk_fs.h"

namespace vm {
namespace {

// Docker's report is one short JSON line per kind of data (four of them); a
// login shell that prints more than this is not giving that report.
constexpr size_t kDockerKeep = 64 << 10;

// Row tasks carry an index into junk_catalogue() and Project tasks carry a node_modules path; the
// other kinds use neither field.
enum class TaskKind { Docker, Pnpm, GoModules, Row, Project };

struct JunkTask {
  TaskKind kind;
  size_t row = 0;
  std::string path;  // Project: the node_modules folder
};

// Adds exactly one slash unless home is empty or already ends in one: join("/home/a", ".npm") is
// "/home/a/.npm", join("/", "x") is "/x", and join("", "x") is "x".
std::string join(const std::string& home, const std::string& rel) {
  if (home.empty() || home.back() == '/') return home + rel;
  return home + "/" + rel;
}

// Rows under ".cache" live in the user's cache folder, wherever that is.
std::string catalogue_dir(const JunkCategory& c, const ScanContext& ctx) {
  // The prefix includes the slash, so a bare ".cache" row stays under home. With cacheHome "/c",
  // the row ".cache/pip" becomes "/c/pip".
  constexpr std::string_view kCache = ".cache/";
  std::string_view rel = c.path;
  if (!rel.starts_with(kCache)) return join(ctx.home, c.path);
  // When the user's cache folder is unknown, it falls back to <home>/.cache.
  std::string cache = ctx.cacheHome.empty() ? join(ctx.home, ".cache") : ctx.cacheHome;
  return join(cache, std::string(rel.substr(kCache.size())));
}

// Each case gives no item when its folder or program is absent, so a missing tool never makes the
// scan fail.
std::vector<JunkItem> task_items(const JunkTask& t, const ScanContext& ctx) {
  std::vector<JunkItem> out;
  switch (t.kind) {
    case TaskKind::Docker: {
      if (ctx.docker.empty()) break;
      // Runs through the login shell with "-lc", so the command text finds docker as the user's
      // own login would. ctx.docker is only checked for emptiness here.
      ToolRun r = run_tool(ctx.shell, {"-lc", "docker system df --format '{{json .}}'"}, ToolLimits{8, kDockerKeep});
      // Only a run that finished and succeeded is parsed; a timeout or a failed run gives no
      // Docker items.
      if (r.outcome == ToolRun::Outcome::Done && r.output.success) out = docker_items(r.output.out);
      break;
    }
    case TaskKind::Pnpm: {
      if (!path_exists(join(ctx.home, kPnpmStore))) break;
      // Nothing sets the size, so this item is kept by its id in scan_junk even though it is below
      // kMinItemSize.
      JunkItem it;
      it.id = "pnpm";
      it.group = kGroupPackages;
      it.label = "pnpm 包仓库（只清没人用的）";
      it.cmd = "pnpm store prune";
      // The shown path is the command text; publish clears cmd but keeps path, so pages still see
      // what will run.
      it.path = *it.cmd;
      it.note = "只删没有项目在用的包，清了才知道能腾出多少";
      it.how = "cmd";
      it.safe = false;
      out.push_back(std::move(it));
      break;
    }
    case TaskKind::GoModules: {
      std::string dir = join(ctx.home, kGoModCache);
      if (!path_exists(dir)) break;
      JunkItem it;
      it.id = "go-mod";
      it.group = kGroupPackages;
      it.label = "Go 模块缓存";
      it.cmd = "go clean -modcache";
      it.path = *it.cmd;
      it.note = "编译时重新下载依赖";
      it.how = "cmd";
      it.safe = false;
      it.size = tree_allocated_size(dir);
      out.push_back(std::move(it));
      break;
    }
    case TaskKind::Row: {
      // t.row comes from scan_junk's loop over junk_catalogue().size(), so it stays in range as
      // long as the catalogue is the same list during the scan.
      const JunkCategory& c = junk_catalogue()[t.row];
      std::string dir = catalogue_dir(c, ctx);
      if (!path_exists(dir)) break;
      JunkItem it;
      it.id = c.id;
      it.group = c.group;
      it.label = c.label;
      it.note = c.note;
      it.safe = c.safe;
      // path is only for display, in its home-relative form. paths holds the real folder to trash
      // and is stripped from the published view.
      it.path = tilde_path(dir, ctx.home);
      it.size = tree_allocated_size(dir);
      it.how = "trash";
      it.paths = {dir};
      out.push_back(std::move(it));
      break;
    }
    case TaskKind::Project: {
      // The project is the folder holding node_modules: "/p/node_modules" gives "/p",
      // "/node_modules" gives "/", and a path with no slash gives no item.
      size_t slash = t.path.find_last_of('/');
      if (slash == std::string::npos) break;
      std::string project = slash == 0 ? "/" : t.path.substr(0, slash);
      uint64_t newest = project_newest(project);
      uint64_t size = tree_allocated_size(t.path);
      // project_item may decline. It gets the moment the scan started, so every project is judged
      // against the same time.
      if (auto it = project_item(t.path, ctx.home, size, newest, ctx.startSecs)) out.push_back(std::move(*it));
      break;
    }
  }
  return out;
}

// hardware_concurrency returns 0 when the count is unknown, which is taken as 8. The clamp keeps
// the result in 4..12: 2 cores give 4 and 16 give 12.
unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) n = 8;
  return std::clamp(n, 4u, 12u);
}

}  // namespace

// The copy without paths and cmd is built before viewMu_ is taken, so snapshot waits only for the
// swap. The caller holds `mu`.
void JunkCache::publish(uint64_t at) {
  std::vector<JunkItem> view;
  view.reserve(items.size());
  for (const JunkItem& it : items) {
    JunkItem v = it;
    v.paths.clear();
    v.cmd.reset();
    view.push_back(std::move(v));
  }
  std::lock_guard l(viewMu_);
  view_ = std::move(view);
  at_.store(at);
}

// Takes only viewMu_, never `mu`, so it returns even while a clean holds `mu`. `scanning` is read
// from busy on its own.
JunkList JunkCache::snapshot() const {
  JunkList list;
  std::lock_guard l(viewMu_);
  list.items = view_;
  list.at = at_.load();
  list.scanning = busy.load();
  return list;
}

// An unset, empty or relative SHELL falls back to /bin/bash.
std::string login_shell() {
  const char* s = std::getenv("SHELL");
  if (s && s[0] == '/') return s;
  return "/bin/bash";
}

// The search order is the PATH entries in order, then the fixed install folders, then bin,
// .local/bin and .docker/bin under home.
std::string find_docker(const char* pathEnv, const std::string& home) {
  std::vector<std::string> dirs;
  for_parts(pathEnv ? pathEnv : "", ':', [&](std::string_view d) { dirs.emplace_back(d); });
  for (const char* d :
       {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin", "/opt/docker/bin", "/home/linuxbrew/.linuxbrew/bin"})
    dirs.emplace_back(d);
  if (!home.empty())
    for (const char* d : {"/bin", "/.local/bin", "/.docker/bin"}) dirs.push_back(home + d);
  return find_program("docker", dirs);
}

// startSecs is taken once, so all project ages in one scan share one reference second.
ScanContext junk_scan_context(const std::string& home) {
  ScanContext ctx;
  ctx.home = home;
  ctx.cacheHome = user_cache_dir_of(std::getenv("XDG_CACHE_HOME"), home);
  ctx.shell = login_shell();
  ctx.docker = find_docker(std::getenv("PATH"), home);
  ctx.startSecs = now_ms() / 1000;
  return ctx;
}

bool scan_junk(JunkCache& cache, const ScanContext& ctx) {
  std::vector<JunkTask> tasks = {{TaskKind::Docker, 0, {}}, {TaskKind::Pnpm, 0, {}}, {TaskKind::GoModules, 0, {}}};
  for (size_t i = 0; i < junk_catalogue().size(); ++i) tasks.push_back({TaskKind::Row, i, {}});
  for (std::string& nm : find_node_modules(ctx.home)) tasks.push_back({TaskKind::Project, 0, std::move(nm)});
  // Workers pop from the back, so reversing makes them take tasks in the order built: Docker,
  // pnpm, Go, catalogue rows, then projects.
  std::reverse(tasks.begin(), tasks.end());

  std::mutex queueMu, resultMu;
  std::vector<JunkItem> results;
  std::atomic<bool> failed{false};
  // An exception from a task ends only this worker and sets failed. The other workers keep
  // draining the queue, but the results are then thrown away.
  auto worker = [&] {
    try {
      for (;;) {
        JunkTask t;
        {
          std::lock_guard l(queueMu);
          if (tasks.empty()) return;
          t = std::move(tasks.back());
          tasks.pop_back();
        }
        for (JunkItem& it : task_items(t, ctx)) {
          if (it.size < kMinItemSize && it.id != "pnpm") continue;
          if (ctx.onItem) {
            // A throwing listener is ignored, and the item is still collected.
            try {
              ctx.onItem(it);
            } catch (...) {
            }
          }
          // The lock is held only for the push, so measuring runs in parallel.
          std::lock_guard l(resultMu);
          results.push_back(std::move(it));
        }
      }
    } catch (...) {
      failed = true;
    }
  };
  // A workers value of 0 means the count comes from the machine's parallelism.
  unsigned n = ctx.workers ? ctx.workers : worker_count();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  // On failure the cache keeps its previous items and time.
  if (failed) return false;

  // Threads finish in varying order, so items of equal size can come out in a different order from
  // one scan to the next.
  std::stable_sort(results.begin(), results.end(),
                   [](const JunkItem& a, const JunkItem& b) { return a.size > b.size; });
  // publish must run with `mu` held, after items is replaced.
  std::lock_guard l(cache.mu);
  cache.items = std::move(results);
  cache.publish(now_ms());
  return true;
}

}  // namespace vm

// A real headless Chromium with a debugging port, read from the live process
// table with the sampler's own tags: a rule on "调试端口" sees one browser,
// however many renderers its zygotes fork. Another Chromium on the machine
// is left out: only the tree this test started is looked at.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../control/fake_backend.h"
#include "core/util/clock.h"
#include "engine/auto/auto_rules.h"
#include "engine/sampler/procs.h"
#include "engine/sampler/tags.h"
#include "platform/procfs.h"

extern char** environ;

namespace vm::test {
// Calls read as "term 1234" in a failure.
static void PrintTo(const Call& c, std::ostream* os) { *os << c.what << ' ' << c.pid; }
}  // namespace vm::test

namespace vm {
namespace {

namespace fs = std::filesystem;
using test::Call;
using test::FakeBackend;

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return std::nullopt;
}

bool has_tag_prefix(const Proc& p, const std::string& prefix) {
  for (const auto& t : p.tags)
    if (t.rfind(prefix, 0) == 0) return true;
  return false;
}

// The pids of `root`'s tree in `procs`, itself included.
std::set<uint32_t> tree_of(const std::vector<Proc>& procs, uint32_t root) {
  std::set<uint32_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Proc& p : procs)
      if (tree.count(p.ppid) && tree.insert(p.pid).second) grew = true;
  }
  return tree;
}

// One headless Chromium in its own process group and data folder. Run by
// root, it runs as an ordinary account instead: a root process is a system
// process no rule touches, and Chromium's sandbox wants a user anyway.
class HeadlessChromium {
 public:
  ~HeadlessChromium() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(-pid_, SIGKILL);  // whatever is left in the group it was started in
    }
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // Empty when it started; else why not.
  std::string start(const std::string& exe) {
    char tmpl[] = "/tmp/vm-chromium-XXXXXX";
    if (!mkdtemp(tmpl)) return "no temporary folder";
    dir_ = tmpl;
    uid_ = getuid();
    std::optional<std::pair<uid_t, gid_t>> as;
    if (uid_ == 0) {
      const passwd* pw = getpwnam("velmoratest");
      if (!pw) pw = getpwnam("nobody");
      if (!pw) return "no ordinary account to run the browser as";
      as = {{pw->pw_uid, pw->pw_gid}};
      uid_ = pw->pw_uid;
      if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return "cannot hand the data folder over";
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> args{exe, "--headless", "--remote-debugging-port=0", "--user-data-dir=" + dir_,
                                  "about:blank"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("DBUS_", 0) == 0) continue;
      env.emplace_back(v);
    }
    env.push_back("HOME=" + dir_);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = dir_ + "/browser.log";

    // Started through a child that leaves at once, so the browser is not
    // below this program: its own descendants are never a rule's to touch.
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    pid_t mid = fork();
    if (mid < 0) return "fork failed";
    if (mid == 0) {
      close(ends[0]);
      pid_t child = fork();
      if (child == 0) {
        close(ends[1]);
        setpgid(0, 0);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          dup2(fd, 1);
          dup2(fd, 2);
          if (as && fchown(fd, as->first, as->second) != 0) _exit(126);
        }
        if (as && (setgroups(0, nullptr) != 0 || setgid(as->second) != 0 || setuid(as->first) != 0)) _exit(126);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
      }
      ssize_t n = write(ends[1], &child, sizeof child);
      _exit(n == sizeof child ? 0 : 1);
    }
    close(ends[1]);
    pid_t child = -1;
    ssize_t n = read(ends[0], &child, sizeof child);
    close(ends[0]);
    waitpid(mid, nullptr, 0);
    if (n != sizeof child || child <= 0) return "the browser did not start";
    pid_ = child;
    return {};
  }

  // Not a child of this program: alive while signals reach it and it is
  // not a zombie waiting for its new parent.
  bool running() const {
    if (pid_ <= 0 || kill(pid_, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
  }
  std::string log() const {
    std::ifstream in(dir_ + "/browser.log");
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  uint32_t uid() const { return uid_; }

 private:
  pid_t pid_ = -1;
  uint32_t uid_ = 0;
  std::string dir_;
};

// The live table, as the sampler makes it, once the browser has a renderer
// tagged with the port below one of its zygotes.
std::optional<std::vector<Proc>> sample_until_renderers(HeadlessChromium& browser, std::string& why) {
  ProcReader reader;
  ProcMemo memo;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    reader.refresh();
    reader.refresh_new();
    CollectInput in;
    in.table = &reader.procs();
    in.ownPid = static_cast<uint32_t>(getpid());
    std::vector<Proc> procs = collect_procs(in, memo);
    const auto byPid = index_procs(procs);
    std::set<uint32_t> tree = tree_of(procs, browser.pid());
    auto self = byPid.find(browser.pid());
    bool ready = self != byPid.end() && has_tag_prefix(*self->second, "调试端口");
    bool renderer = false;
    for (uint32_t pid : tree) {
      const Proc& p = *byPid.at(pid);
      auto parent = byPid.find(p.ppid);
      if (pid != browser.pid() && has_tag_prefix(p, "调试端口") && parent != byPid.end() && is_zygote(*parent->second))
        renderer = true;
    }
    if (ready && renderer) return procs;
    if (!browser.running()) {
      why = "the browser ended before its renderers came: " + browser.log();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  why = "no renderer with the port below a zygote within a minute: " + browser.log();
  return std::nullopt;
}

TEST(BrowserRule, OneHeadlessChromiumIsOneEventAndOneActionOnItsRoot) {
  std::optional<std::string> exe = on_path("chromium");
  if (!exe) GTEST_SKIP() << "chromium is not installed";
  HeadlessChromium browser;
  std::string err = browser.start(*exe);
  ASSERT_EQ(err, "");
  std::string why;
  std::optional<std::vector<Proc>> procs = sample_until_renderers(browser, why);
  ASSERT_TRUE(procs) << why;

  Snapshot snap;
  snap.procs = *procs;
  const std::set<uint32_t> tree = tree_of(snap.procs, browser.pid());
  size_t tagged = 0;
  for (const Proc& p : snap.procs) tagged += tree.count(p.pid) && has_tag_prefix(p, "调试端口");
  ASSERT_GE(tagged, 2u) << "the browser and at least one renderer carry the port";

  AutoRule r = default_auto_rule();
  r.enabled = true;
  r.metric = "age";
  r.threshold = 0;  // any age: the browser has just started
  Settings settings;
  const uint32_t ownPid = static_cast<uint32_t>(getpid());
  FakeBackend backend;
  backend.pid = ownPid;
  backend.uid = browser.uid();
  auto in_tree = [&](const std::vector<AlertEvent>& all) {
    std::vector<AlertEvent> mine;
    for (const AlertEvent& e : all)
      if (e.pid && tree.count(*e.pid)) mine.push_back(e);
    return mine;
  };

  for (const char* action : {"notify", "quit"}) {
    SCOPED_TRACE(action);
    r.action = action;
    settings.autoRules = {r};
    SlowedSet slowed;
    Trackers trackers;
    backend.calls.clear();
    auto events = in_tree(run_auto_rules(snap, settings, now_ms(), ownPid, browser.uid(), slowed, trackers, backend));
    EXPECT_EQ(events.size(), 1u) << tagged << " processes of the browser carry the port";
    if (!events.empty()) {
      EXPECT_EQ(events[0].pid.value_or(0), browser.pid());
    }
    std::vector<Call> calls;
    for (const Call& c : backend.calls)
      if (tree.count(c.pid)) calls.push_back(c);
    if (r.action == "notify") EXPECT_TRUE(calls.empty());
    else EXPECT_EQ(calls, (std::vector<Call>{{"term", browser.pid()}}));
  }
}

}  // namespace
}  // namespace vm

#include "inspect/admin/admin_kill.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/state/end_guard.h"
#include "core/state/weekly_data.h"
#include "platform/system.h"

namespace vm {
namespace {

// A signal sent to any thread id of this program ends the whole program.
bool own_thread(uint32_t pid) {
  struct stat st;
  return ::stat(("/proc/self/task/" + std::to_string(pid)).c_str(), &st) == 0;
}

// The user may sit at the password prompt as long as they like; the limit
// only keeps a prompt nobody answers from holding a worker for good.
constexpr uint64_t kPromptLimitSecs = 3600;

// pkexec's own exit status when the user dismissed the prompt.
constexpr int kPromptDismissed = 126;

// The prompts open now, counted for the program's life.
struct OpenPrompts {
  std::atomic<int> n{0};
};

// Holds one of the open prompts' places while it exists.
class PromptPlace {
 public:
  explicit PromptPlace(OpenPrompts& p) : p_(p) { held_ = p_.n.fetch_add(1) < kAdminPromptsMax; }
  ~PromptPlace() { p_.n.fetch_sub(1); }
  PromptPlace(const PromptPlace&) = delete;
  PromptPlace& operator=(const PromptPlace&) = delete;
  bool held() const { return held_; }

 private:
  OpenPrompts& p_;
  bool held_ = false;
};

// The prompt may stay open for an hour: it waits on a thread of its own, so
// that the port and process views never queue behind it.
const Command kRows[] = {
    {"kill_admin", RunsOn::Thread,
     [](App& app, ArgDecoder& a) -> Reply {
       auto pids = a.pids("pids");
       bool force = a.boolean("force");
       return kill_admin(app, pids, force, linux_proc_backend(), kPkexec);
     }},
};

}  // namespace

CommandRows admin_commands() { return kRows; }

std::vector<uint32_t> admin_killable(const std::vector<uint32_t>& pids, uint32_t ownPid) {
  std::vector<uint32_t> out;
  for (uint32_t p : pids)
    if (p > 1 && p <= kMaxPid && p != ownPid && !own_thread(p)) out.push_back(p);
  return out;
}

std::vector<std::string> admin_kill_args(const std::vector<uint32_t>& pids, bool force) {
  std::vector<std::string> args{"/bin/kill", force ? "-KILL" : "-TERM"};
  for (uint32_t p : pids) args.push_back(std::to_string(p));
  return args;
}

Reply kill_admin(App& app, const std::vector<uint32_t>& pids, bool force, ProcBackend& backend,
                 const std::string& promptProgram) {
  // Judged on the request as sent, before any pid is looked at.
  if (pids.size() > kAdminPidsMax)
    return err("一次最多结束 " + std::to_string(kAdminPidsMax) + " 个进程，这次有 " + std::to_string(pids.size()) +
               " 个；请分几次结束");
  std::vector<uint32_t> kept = admin_killable(pids, backend.own_pid());
  {
    // What the plain end refuses, the administrator's is not asked for
    // either: the program's own web views, its launcher, the desktop's
    // protected processes.
    std::shared_ptr<const Snapshot> snap = app.state.lock()->latest;
    const EndGuard guard(snap ? &snap->procs : nullptr, backend);
    std::erase_if(kept, [&](uint32_t p) { return guard.refused(p); });
  }
  if (kept.empty()) return err(kNothingToEnd);

  // run_with_timeout cannot say why a program did not start; ask first so
  // the answer is the system's own words.
  if (::access(promptProgram.c_str(), X_OK) != 0) return err(os_error_text(errno));
  PromptPlace place(app.states->get<OpenPrompts>());
  if (!place.held()) return err(kPromptOpen);
  auto out = run_with_timeout(promptProgram, admin_kill_args(kept, force), kPromptLimitSecs);

  if (out && out->success) {
    std::vector<ProcResult> done;
    for (uint32_t p : kept) done.push_back(ProcResult{p, "", true, false, ""});
    std::set<uint32_t> ended = ended_pids(done);
    auto st = app.state.lock();
    record_kills_weekly(st->longTerm.weekly, ended, st->latest.get(), now_ms());
  }
  app.state.wake_sampler();

  if (!out) return err(os_error_text(ETIME));
  if (out->success) return reply_null();
  if (out->exitCode == kPromptDismissed) return err(kCancelled);
  if (pkexec_found_no_prompt(out->exitCode, out->err)) return err(kNoAdminPromptKill);
  if (!out->err.empty()) return err(out->err);
  return err("pkexec: exit status " + std::to_string(out->exitCode));
}

}  // namespace vm

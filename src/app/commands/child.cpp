/*
 * Starts helper programs from an argument list and collects their exit status, either on a
 * detached thread or by polling until a deadline; wait_child hands a child still running at the
 * deadline to reap_child, so it does not stay unreaped.
 */
#include "app/commands/child.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/spawn.h"
#include "platform/system.h"

extern char** environ;

namespace vm {

Result<pid_t> start_child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, so argv must outlive the spawn call; the trailing nullptr
  // ends the array as an argv list requires.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int e = spawn_process(pid, args[0], args.data(), environ, SpawnIo{});
  if (e != 0) return err(os_error_text(e));
  return pid;
}

namespace {
bool wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal interrupting the wait just retries; any other failure counts as unsuccessful.
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

void reap_child(pid_t pid, std::function<void(bool)> done) {
  auto body = [pid, done = std::move(done)] {
    bool ok = wait_for(pid);
    if (done) done(ok);
  };
  // If no thread can be started, the wait runs on the caller's thread instead, so the child is
  // still reaped and done is still called.
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    body();
  }
}

std::optional<bool> wait_child(pid_t pid, uint64_t limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 && errno != EINTR) return std::nullopt;
    // With limitMs 15000, this polls every 10 ms, about 1500 times, then leaves the child to a
    // background reaper and answers none.
    if (std::chrono::steady_clock::now() >= until) {
      reap_child(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vm

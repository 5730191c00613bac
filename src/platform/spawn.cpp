#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vm {
namespace {

// Read before main, so before anything raises it.
struct StartLimits {
  rlimit nofile{};
  bool known = false;
  StartLimits() { known = ::getrlimit(RLIMIT_NOFILE, &nofile) == 0; }
};
const StartLimits kStart;

struct ChildArgs {
  const char* path;
  char* const* argv;
  char* const* envp;
  const SpawnIo* io;
  sigset_t mask;     // the caller's, restored in the child
  volatile int err;  // written by the child when exec fails
};

// The child between clone and exec. It shares the caller's memory (the
// caller waits, as with vfork), so it makes plain system calls only.
int run_child(void* p) {
  auto* a = static_cast<ChildArgs*>(p);
  const SpawnIo& io = *a->io;
  auto fail = [a](int e) {
    a->err = e;
    ::_exit(127);
  };
  // Handlers live in the caller's memory: none may run here.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction cur {};
    if (::sigaction(sig, nullptr, &cur) != 0) continue;
    bool handled = !(cur.sa_flags & SA_SIGINFO) ? (cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN) : true;
    if (handled || (io.defaultSignals && cur.sa_handler == SIG_IGN)) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  if (io.newGroup && ::setpgid(0, 0) != 0) fail(errno);
  if (io.endWithParent && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (io.nullStdin) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) fail(errno);
    if (fd != 0) {
      if (::dup2(fd, 0) < 0) fail(errno);
      ::close(fd);
    }
  }
  if (io.stdoutFd >= 0 && ::dup2(io.stdoutFd, 1) < 0) fail(errno);
  if (io.stderrFd >= 0 && ::dup2(io.stderrFd, 2) < 0) fail(errno);
  sigset_t mask = a->mask;
  if (io.defaultSignals) sigemptyset(&mask);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  // Last: the program may hold more descriptors than the start limit allows
  // (the sampler keeps one per process), and opening /dev/null above needs
  // a free one under the raised limit.
  if (kStart.known) {
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) == 0 && now.rlim_cur != kStart.nofile.rlim_cur) {
      rlimit back = now;
      back.rlim_cur = kStart.nofile.rlim_cur <= now.rlim_max ? kStart.nofile.rlim_cur : now.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &back);
    }
  }
  ::execve(a->path, a->argv, a->envp);
  fail(errno);
  return 127;
}

}  // namespace

int spawn_process(pid_t& pid, const char* path, char* const argv[], char* const envp[], const SpawnIo& io) {
  // A stack of its own for the child, which shares the caller's memory
  // (cheap even for a large program, unlike fork).
  constexpr size_t kStack = 512 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  ChildArgs args{path, argv, envp, &io, {}, 0};
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &args.mask);
  pid_t child = ::clone(run_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
  int cloneErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &args.mask, nullptr);
  ::munmap(stack, kStack);
  if (child < 0) return cloneErr;
  if (args.err != 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return args.err;
  }
  pid = child;
  return 0;
}

}  // namespace vm

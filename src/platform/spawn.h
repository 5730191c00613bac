#pragma once
// Starting child programs. Every child gets back the limits the program had
// when it started: the sampler raises the soft open-file limit for itself,
// and a tool that loops over every possible descriptor, or uses select(),
// must not inherit that.
#include <sys/types.h>

namespace vm {

struct SpawnIo {
  bool nullStdin = false;  // standard input from /dev/null
  int stdoutFd = -1;       // -1: inherited
  int stderrFd = -1;
  bool newGroup = false;        // a process group of its own
  bool defaultSignals = false;  // default dispositions and an empty mask
  // SIGKILL to the child when the starting thread ends, which for a caller
  // that waits for the child means when the program dies.
  bool endWithParent = false;
};

// Starts `path` with `argv` and `envp` (both null-terminated). Answers 0 and
// the pid, or the errno of the failure (exec failures included).
int spawn_process(pid_t& pid, const char* path, char* const argv[], char* const envp[], const SpawnIo& io);

}  // namespace vm

// The `velmora` command: a second launch hands over to the running instance
// without loading GTK or WebKit (a few hundred microseconds instead of the
// ~180 libraries the full program maps before main). Anything else (no
// instance, one that does not answer, a start at login) starts the full
// program in this process, with the same arguments and environment.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/launch/handover.h"
#include "shell/launch/program_heap.h"

extern char** environ;

namespace {

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string dir = vm::instance_dir();
  if (!dir.empty() && vm::hand_over(dir + "/" + vm::kInstanceSocket, args) == vm::Handover::Shown) return 0;

  std::string program = vm::program_beside(self_path());
  if (program.empty()) {
    fprintf(stderr, "velmora: cannot tell where this program lies\n");
    return 1;
  }
  vm::name_program_heap();
  // argv[0] stays as given: GTK names the application after it.
  execve(program.c_str(), argv, environ);
  fprintf(stderr, "velmora: cannot start %s: %s\n", program.c_str(), strerror(errno));
  return 1;
}

#include "shell/launch/program_heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/command_output.h"
#include "support/temp_dir.h"

namespace vm {
namespace {

std::string env_or_unset(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

// The launcher names the allocator, the program takes the mark at its start
// and, when the mark was there, drops the switch once its web processes run.
TEST(ProgramHeap, LauncherSwitchLastsUntilTheWebProcessesStartAndTheUsersStays) {
  struct Case {
    const char* what;
    const char* user;     // Malloc as the user set it, or null
    const char* program;  // what the program starts with
    bool marked;
  };
  const Case cases[] = {
      {"unset: the C library's allocator, then gone", nullptr, "1", true},
      {"the user's WebKit allocator stays", "0", "0", false},
      {"the user's own switch stays after the start", "1", "1", false},
  };
  for (const Case& c : cases) {
    ::unsetenv(kProgramHeapVar);
    ::unsetenv(kProgramHeapMark);
    if (c.user) ::setenv(kProgramHeapVar, c.user, 1);
    name_program_heap();
    EXPECT_EQ(env_or_unset(kProgramHeapVar), c.program) << c.what;
    bool marked = take_program_heap_mark();
    EXPECT_EQ(marked, c.marked) << c.what;
    EXPECT_EQ(env_or_unset(kProgramHeapMark), "<unset>") << c.what;  // no child inherits the mark
    if (marked) drop_program_heap();
    EXPECT_EQ(env_or_unset(kProgramHeapVar), c.user ? c.user : "<unset>") << c.what;
  }
  ::unsetenv(kProgramHeapVar);
}

#ifdef VELMORA_LAUNCHER
// The program the launcher starts sees the switch and the mark, or the
// user's own switch and no mark.
TEST(ProgramHeap, LauncherHandsTheSwitchToTheProgram) {
  namespace fs = std::filesystem;
  test::FreshDir dir("program-heap");
  std::string bin = dir.path() + "/bin", runtime = dir.path() + "/run";
  fs::create_directories(bin + "/libexec");
  fs::create_directories(runtime + "/com.velmora.monitor");
  fs::copy_file(VELMORA_LAUNCHER, bin + "/velmora");
  {
    std::ofstream stand_in(bin + "/libexec/velmora");
    stand_in << "#!/bin/sh\necho \"malloc=${Malloc-unset} mark=${VELMORA_LAUNCHER_MALLOC-unset}\"\n";
  }
  fs::permissions(bin + "/libexec/velmora", fs::perms::owner_all);
  const std::string env = "env -i XDG_RUNTIME_DIR=" + runtime + " ";
  EXPECT_EQ(test::command_output(env + bin + "/velmora --hidden"), "malloc=1 mark=1\n");
  EXPECT_EQ(test::command_output(env + "Malloc=0 " + bin + "/velmora --hidden"), "malloc=0 mark=unset\n");
}
#endif

}  // namespace
}  // namespace vm

/*
 * Tests the launch hand-over. It checks how instance_dir picks the instance folder from the
 * environment, what hand_over reports for a missing, stale, acknowledging or silent listener, and
 * how the login item finds the launcher beside the program. When the launcher binary is built, it
 * also checks two things: that the launcher either becomes the program in the same process or
 * hands its arguments to a running instance, and that it needs no toolkit library. FakeInstance
 * plays the running instance on a Unix socket, and its got list is read only after its thread has
 * been joined.
 */
#include "shell/launch/handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/command_output.h"
#include "support/temp_dir.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// Each case gives instance_dir a variable lookup and an account home, and an unset variable
// differs from an empty one. For example, an empty XDG_RUNTIME_DIR with XDG_CACHE_HOME=/c gives /c
// plus the folder name, and with nothing set and an empty account home the result is empty.
TEST(Handover, InstanceFolderFollowsTheRuntimeDirTheWayGlibNamesIt) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Env env;
    std::string want;
    std::string account;  // the user database's home
  };
  const std::vector<Case> cases = {
      {"runtime dir",
       {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}},
       "/run/user/7/com.velmora.monitor",
       "/p"},
      {"empty runtime dir: the cache folder",
       {{"XDG_RUNTIME_DIR", ""}, {"XDG_CACHE_HOME", "/c"}},
       "/c/com.velmora.monitor",
       "/p"},
      {"no cache folder named: the home's", {{"HOME", "/h"}}, "/h/.cache/com.velmora.monitor", "/p"},
      {"no HOME: the account's home", {}, "/p/.cache/com.velmora.monitor", "/p"},
      {"empty HOME: the account's home", {{"HOME", ""}}, "/p/.cache/com.velmora.monitor", "/p"},
      {"nothing named, no account home", {}, "", ""},
  };
  for (const Case& c : cases) {
    auto lookup = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(instance_dir(lookup, [&] { return c.account; }), c.want) << c.what;
  }
}

// A stand-in running instance: answers each connection as `reply` says and
// keeps what it was sent.
struct FakeInstance {
  enum Reply { Ack, HangUp };
  int fd = -1;
  std::string path;
  std::vector<std::string> got;
  std::thread th;

  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns. The thread then serves exactly `connections` clients one after another, reading each
  // one until end of stream.
  FakeInstance(const std::string& p, Reply reply, int connections = 1) : path(p) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) ADD_FAILURE();
    th = std::thread([this, reply, connections] {
      for (int i = 0; i < connections; ++i) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::string data;
        char buf[256];
        for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
        got.push_back(data);
        if (reply == Ack) (void)!write(c, "k", 1);
        close(c);
      }
    });
  }
  // Joining waits until every expected client has been served. The socket file is left behind, so
  // a later bind on the same path needs it unlinked first.
  ~FakeInstance() {
    if (th.joinable()) th.join();
    close(fd);
  }
};

TEST(Handover, ReportsWhetherARunningInstanceTookTheLaunch) {
  test::FreshDir dir("handover");
  std::string sock = dir.path() + "/instance.sock";
  // Nothing there, or a socket file left by an instance that ended.
  EXPECT_EQ(hand_over(sock, {"--hidden"}), Handover::NoInstance);
  {
    // A socket that is bound but never listens leaves a file that refuses connections, as a file
    // left by an instance that ended would.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(stale);
    EXPECT_EQ(hand_over(sock, {}), Handover::NoInstance);
    unlink(sock.c_str());
  }
  {
    FakeInstance running(sock, FakeInstance::Ack);
    EXPECT_EQ(hand_over(sock, {"--hidden", "a b"}), Handover::Shown);
    running.th.join();
    ASSERT_EQ(running.got.size(), 1u);
    EXPECT_EQ(decode_launch(running.got[0]), (std::vector<std::string>{"--hidden", "a b"}));
  }
  unlink(sock.c_str());
  {
    // Took the connection but never answered: not shown, so the launcher
    // goes on to the full program, which says so.
    FakeInstance mute(sock, FakeInstance::HangUp);
    // The listener read the message but closed without sending the acknowledgement byte, so the
    // launch counts as Failed rather than Shown or NoInstance.
    EXPECT_EQ(hand_over(sock, {}, 500), Handover::Failed);
  }
}

TEST(Handover, LoginItemNamesTheLauncherBesideTheProgram) {
  test::FreshDir dir("layout");
  std::string bin = dir.path() + "/bin";
  fs::create_directories(bin + "/libexec");
  std::string program = bin + "/libexec/velmora";
  // program_beside maps bin/velmora to bin/libexec/velmora. launcher_for maps back only when an
  // executable file exists at bin/velmora, and leaves any path outside such a layout unchanged.
  EXPECT_EQ(program_beside(bin + "/velmora"), program);
  // No launcher beside it (run by hand from elsewhere): the program itself.
  EXPECT_EQ(launcher_for(program), program);
  std::ofstream(bin + "/velmora") << "#!/bin/sh\n";
  EXPECT_EQ(launcher_for(program), program);  // not executable
  fs::permissions(bin + "/velmora", fs::perms::owner_all);
  EXPECT_EQ(launcher_for(program), bin + "/velmora");
  EXPECT_EQ(launcher_for("/usr/bin/other"), "/usr/bin/other");
}

#ifdef VELMORA_LAUNCHER
// The launcher binary: with no instance it becomes the program beside it
// (same process, arguments and environment); with one it hands over and
// never starts the program.
TEST(Handover, LauncherStartsTheProgramOnlyWhenNoInstanceAnswers) {
  test::FreshDir dir("launcher");
  std::string bin = dir.path() + "/bin", runtime = dir.path() + "/run";
  fs::create_directories(bin + "/libexec");
  fs::create_directories(runtime + "/com.velmora.monitor");
  fs::copy_file(VELMORA_LAUNCHER, bin + "/velmora");
  {
    std::ofstream stand_in(bin + "/libexec/velmora");
    stand_in << "#!/bin/sh\necho \"program pid=$$ args=$* zero=$0 extra=$VELMORA_EXTRA\"\n";
  }
  fs::permissions(bin + "/libexec/velmora", fs::perms::owner_all);
  std::string env = "env -i XDG_RUNTIME_DIR=" + runtime + " VELMORA_EXTRA='x y' ";
  // The shell prints its pid and then execs the launcher, so an equal pid on the program line
  // shows the launcher replaced itself with the program instead of starting a child. $* joins the
  // arguments with spaces, so their boundaries are checked through decode_launch further down.
  std::string cmd = "sh -c 'echo launcher pid=$$; exec \"$0\" \"$@\"' " + bin + "/velmora --hidden 'two words'";

  std::string out = test::command_output(env + cmd);
  std::istringstream lines(out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  ASSERT_EQ(first.rfind("launcher pid=", 0), 0u) << out;
  std::string pid = first.substr(strlen("launcher pid="));
  EXPECT_EQ(second, "program pid=" + pid + " args=--hidden two words zero=" + bin + "/libexec/velmora extra=x y")
      << out;

  // The socket sits where the first instance_dir case puts the folder, under the runtime folder
  // made above. While it acknowledges, no program line may appear.
  FakeInstance running(runtime + "/com.velmora.monitor/instance.sock", FakeInstance::Ack);
  out = test::command_output(env + cmd);
  EXPECT_EQ(out.find("program"), std::string::npos) << out;
  running.th.join();
  ASSERT_EQ(running.got.size(), 1u);
  EXPECT_EQ(decode_launch(running.got[0]), (std::vector<std::string>{"--hidden", "two words"}));
}

// What makes the hand-over quick: the launcher maps no toolkit library.
TEST(Handover, LauncherLinksNoToolkitLibrary) {
  // readelf -d lists the binary's needed shared libraries. Requiring libc keeps an empty or failed
  // output from passing the substring checks below.
  std::string needed = test::command_output(std::string("readelf -d '") + VELMORA_LAUNCHER + "' 2>&1");
  ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
  for (const char* lib : {"gtk", "gdk", "webkit", "javascriptcore", "glib", "gobject", "gio"})
    EXPECT_EQ(needed.find(lib), std::string::npos) << lib << " in\n" << needed;
}
#endif

}  // namespace
}  // namespace vm

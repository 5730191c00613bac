#include "shell/single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace vm {
namespace {

std::string temp_dir() { return test::make_temp_dir("instance"); }

TEST(SingleInstance, LaunchArgumentsRoundTrip) {
  const std::vector<std::vector<std::string>> cases = {{}, {"--hidden"}, {"a b", "", "中文"}};
  for (const auto& args : cases) EXPECT_EQ(decode_launch(encode_launch(args)), args);
}

TEST(SingleInstance, SecondLaunchReachesTheFirst) {
  std::string dir = temp_dir() + "/rt/app";  // made on demand, private
  InstanceClaim first = claim_instance(dir, {});
  ASSERT_EQ(first.kind, InstanceClaim::Primary) << first.error;
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<std::vector<std::string>> launches;
  first.guard->listen([&](std::vector<std::string> args) { launches.push_back(std::move(args)); });

  // The second claim blocks until the first acknowledges, so it runs on a
  // thread while this one turns the main loop; the launch reaches the first
  // from its main loop.
  std::atomic<int> kind{-1};
  std::thread second([&] {
    InstanceClaim c = claim_instance(dir, {"--hidden", "x y"});
    kind = c.kind;
    EXPECT_TRUE(c.error.empty()) << c.error;
    EXPECT_EQ(c.guard, nullptr);
  });
  for (int i = 0; i < 500 && launches.empty(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(10000);
  second.join();
  EXPECT_EQ(kind, InstanceClaim::Secondary);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], (std::vector<std::string>{"--hidden", "x y"}));

  // Once the first is gone the next launch becomes the running instance.
  first.guard.reset();
  InstanceClaim third = claim_instance(dir, {});
  EXPECT_EQ(third.kind, InstanceClaim::Primary) << third.error;
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path().parent_path());
}

TEST(SingleInstance, LauncherThatLeftEarlyDoesNotHurtTheRunningInstance) {
  std::string root = temp_dir();
  InstanceClaim first = claim_instance(root + "/app", {});
  ASSERT_EQ(first.kind, InstanceClaim::Primary) << first.error;
  std::vector<std::vector<std::string>> launches;
  first.guard->listen([&](std::vector<std::string> args) { launches.push_back(std::move(args)); });

  // A launcher that sends and hangs up without waiting for the answer: the
  // answer then goes to a closed socket, which must not end this process.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, first.guard->socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string msg = encode_launch({"--hidden"});
  ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  close(fd);
  for (int i = 0; i < 200 && launches.empty(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], std::vector<std::string>{"--hidden"});
  std::filesystem::remove_all(root);
}

TEST(SingleInstance, SecondLaunchIsAnsweredWhileTheMainLoopIsBusy) {
  std::string root = temp_dir();
  InstanceClaim first = claim_instance(root + "/app", {});
  ASSERT_EQ(first.kind, InstanceClaim::Primary) << first.error;
  std::vector<std::vector<std::string>> launches;
  first.guard->listen([&](std::vector<std::string> args) { launches.push_back(std::move(args)); });

  // The main loop does not turn until the second launch has ended: it is
  // answered all the same, well before its wait for the answer runs out.
  auto t0 = std::chrono::steady_clock::now();
  InstanceClaim second = claim_instance(root + "/app", {"--hidden"});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(second.kind, InstanceClaim::Secondary);
  EXPECT_TRUE(second.error.empty()) << second.error;
  EXPECT_LT(took, std::chrono::seconds(2));
  // The launch itself reaches the program from its main loop.
  EXPECT_TRUE(launches.empty());
  for (int i = 0; i < 200 && launches.empty(); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(5000);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], std::vector<std::string>{"--hidden"});

  // A launcher that connects and never ends its message keeps a later one
  // waiting a moment at most.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, first.guard->socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  InstanceClaim third = claim_instance(root + "/app", {"--x"});
  EXPECT_EQ(third.kind, InstanceClaim::Secondary);
  EXPECT_TRUE(third.error.empty()) << third.error;
  close(fd);

  // A launch still waiting in the main loop when the guard goes is dropped.
  first.guard.reset();
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(launches.size(), 1u);
  std::filesystem::remove_all(root);
}

TEST(SingleInstance, UnusableFolderRunsUnguarded) {
  InstanceClaim c = claim_instance("/proc/velmora-cannot-exist/x", {});
  EXPECT_EQ(c.kind, InstanceClaim::Unguarded);
  EXPECT_FALSE(c.error.empty());
}

}  // namespace
}  // namespace vm

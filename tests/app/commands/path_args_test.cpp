// Every command that turns a text from the page into a path refuses a NUL
// in it before it looks at anything, so what is checked is what is acted on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "app/commands/core_commands.h"
#include "app/commands/dispatch.h"
#include "core/util/path_text.h"
#include "test_env.h"

namespace vm::test {
namespace {

struct Answer {
  bool ok = false;
  std::string body;
};

Answer call(Env& env, const std::string& cmd, const std::string& argsText) {
  env.app.services.worker = [](std::function<void()> t) { t(); };
  env.app.services.blocking = [](std::function<void()> t) { t(); };
  auto r = std::make_shared<Answer>();
  InvokeMessage m;
  m.cmd = cmd;
  m.rawArgs = argsText;
  std::vector<DuplicateKey> dups;
  m.args = parse_json(argsText, &dups);
  m.label = "main";
  m.respond = Responder([r](bool ok, std::string body) {
    r->ok = ok;
    r->body = std::move(body);
  });
  EXPECT_TRUE(handle_invoke(env.app, m)) << cmd;
  return *r;
}

TEST(PathArgs, NulIsRefusedByEveryPathCommand) {
  Env env;
  EnvVarGuard vars;
  const std::string home = env.dir.file("home");
  const std::string trash = env.dir.file("trash-data");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(trash);
  write_file(home + "/plainfile", "keep me");
  vars.set("HOME", home.c_str());
  vars.set("XDG_DATA_HOME", trash.c_str());

  struct Case {
    const char* cmd;
    std::string args;
  } cases[] = {
      {"disk_trash", R"({"path":"~/plainfile\u0000x"})"},
      {"disk_trash", R"({"path":"~/\u0000"})"},
      {"disk_trash", R"({"path":"/mnt/\u0000"})"},
      {"disk_trash", R"({"path":")" + home + R"(/plainfile\u0000"})"},
      {"disk_scan", R"({"path":"~/\u0000x"})"},
      {"disk_cached", R"({"path":"~/\u0000x"})"},
      {"reveal", R"({"path":"~/plainfile\u0000x"})"},
      {"startup_toggle", R"({"id":")" + home + R"(/.config/autostart/a.desktop\u0000x","enable":false,"admin":false})"},
      {"junk_clean", R"({"ids":["nm:~/p\u0000"],"mode":"delete"})"},
  };
  for (const Case& c : cases) {
    Answer a = call(env, c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd << " " << c.args;
    EXPECT_NE(a.body.find(kPathHasNul), std::string::npos) << c.cmd << " " << c.args << " -> " << a.body;
  }
  EXPECT_EQ(read_file(home + "/plainfile"), "keep me");
  EXPECT_TRUE(std::filesystem::is_directory(home));
}

// "movie\xff" (not UTF-8) shows as "movie\uFFFD", the name of the folder
// beside it. Once the second has been measured, opening the row of the first
// must not show the second's figures, nor may any other command act on that
// text; a U+FFFD name without a twin still opens as itself.
TEST(PathArgs, TextNamingTwinFoldersIsRefusedByEveryPathCommand) {
  Env env;
  EnvVarGuard vars;
  const std::string home = env.dir.file("home");
  const std::string shown = home + "/movie\xEF\xBF\xBD";
  std::filesystem::create_directories(shown);
  write_file(shown + "/b.mkv", std::string(8192, 'b'));
  std::filesystem::create_directories(home + "/only/movie\xEF\xBF\xBD");
  vars.set("HOME", home.c_str());
  vars.set("XDG_DATA_HOME", env.dir.file("trash-data").c_str());
  ASSERT_TRUE(call(env, "disk_scan", R"({"path":")" + shown + R"("})").ok);
  std::filesystem::create_directories(home + "/movie\xFF");
  write_file(home + "/movie\xFF/a.mkv", "a");

  const std::string arg = R"({"path":")" + shown + R"("})";
  for (const char* cmd : {"disk_cached", "disk_scan", "disk_trash", "reveal"}) {
    Answer a = call(env, cmd, arg);
    EXPECT_FALSE(a.ok) << cmd << " -> " << a.body;
    EXPECT_NE(a.body.find(kPathTwins), std::string::npos) << cmd << " -> " << a.body;
  }
  EXPECT_TRUE(std::filesystem::exists(shown + "/b.mkv"));
  EXPECT_TRUE(std::filesystem::exists(home + "/movie\xFF/a.mkv"));
  Answer alone = call(env, "disk_cached", R"({"path":")" + home + R"(/only/movie\uFFFD"})");
  EXPECT_TRUE(alone.ok) << alone.body;
}

TEST(PathArgs, RevealOfAReplacedNameSaysWhyItIsNotFound) {
  TempDir dir;
  auto replaced = cmd_reveal(dir.file("caf\xEF\xBF\xBD.txt"));
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), kPathNotUtf8);
  auto gone = cmd_reveal(dir.file("cafe.txt"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kFileGone);
}

}  // namespace
}  // namespace vm::test

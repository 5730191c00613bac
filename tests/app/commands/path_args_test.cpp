// Every command that turns a text from the page into a path refuses a NUL
// in it before it looks at anything, so what is checked is what is acted on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "app/commands/core_commands.h"
#include "app/commands/dispatch.h"
#include "core/util/path_text.h"
#include "storage/disk/disk_commands.h"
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

// HOME and the trash's data folder inside the test's own directory.
struct HomeAndTrash : EnvVarGuard {
  std::string home;
  explicit HomeAndTrash(Env& env) : home(env.dir.file("home")) {
    set("HOME", home.c_str());
    set("XDG_DATA_HOME", env.dir.file("trash-data").c_str());
  }
};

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

// A name that is not UTF-8 shows with U+FFFD for each broken part of it, so
// it shows as the name of an entry beside it that really holds that text.
// The shown text is longer than the raw name, or just as long when a 4-byte
// character was cut after its third byte.
constexpr const char* kFFFD = "\xEF\xBF\xBD";
struct BadName {
  const char* what;
  std::string raw;    // the name's bytes
  std::string shown;  // the text the page shows and sends back
};
std::vector<BadName> bad_names() {
  const std::string r = kFFFD;
  return {
      {"stray byte", "clip\xFF", "clip" + r},
      {"cut 3-byte", "clip\xE2\x82", "clip" + r},
      {"cut 4-byte", "clip\xF0\x9F\x98", "clip" + r},
      {"overlong", "clip\xC0\xAF", "clip" + r + r},
      {"surrogate", "clip\xED\xA0\x80", "clip" + r + r + r},
  };
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Both rows of twins send the same text: no command may act on it, whether
// the twins are files or folders. A folder's figures, once measured, must not
// show under the other's row either.
TEST(PathArgs, TextNamingTwinsIsRefusedByEveryPathCommand) {
  Env env;
  HomeAndTrash vars(env);
  const std::string& home = vars.home;
  const auto names = bad_names();
  for (size_t i = 0; i < names.size(); ++i) {
    const BadName& c = names[i];
    for (bool folder : {true, false}) {
      const std::string base = home + "/" + std::to_string(i) + (folder ? "d" : "f");
      const std::string shown = base + "/" + c.shown, raw = base + "/" + c.raw;
      const std::string kept = folder ? "/b.mkv" : "", other = folder ? "/a.mkv" : "";
      std::filesystem::create_directories(folder ? shown : base);
      write_file(shown + kept, std::string("b"));
      if (folder) {
        ASSERT_TRUE(call(env, "disk_scan", R"({"path":")" + shown + R"("})").ok) << c.what;
        std::filesystem::create_directories(raw);
      }
      write_file(raw + other, "a");
      // The page lists both entries under the one text.
      Answer parent = call(env, "disk_scan", R"({"path":")" + base + R"("})");
      ASSERT_TRUE(parent.ok) << c.what << " -> " << parent.body;
      EXPECT_EQ(count_of(parent.body, R"("name":")" + c.shown + "\""), 2u) << c.what << " -> " << parent.body;

      env.shell.clear();
      const std::string arg = R"({"path":")" + shown + R"("})";
      for (const char* cmd : {"disk_cached", "disk_scan", "disk_trash", "reveal"}) {
        Answer a = call(env, cmd, arg);
        EXPECT_FALSE(a.ok) << c.what << (folder ? " folder " : " file ") << cmd << " -> " << a.body;
        EXPECT_NE(a.body.find(kPathTwins), std::string::npos)
            << c.what << (folder ? " folder " : " file ") << cmd << " -> " << a.body;
      }
      EXPECT_TRUE(env.shell.emitted_copy().empty()) << c.what;
      EXPECT_EQ(read_file(shown + kept), std::string("b")) << c.what;
      EXPECT_EQ(read_file(raw + other), "a") << c.what;
    }
  }
}

// Without a twin nothing is refused: a replaced text that finds nothing says
// why, and a name that really holds U+FFFD is reached as itself.
TEST(PathArgs, ReplacedTextWithoutATwinIsNotRefused) {
  Env env;
  HomeAndTrash vars(env);
  const std::string& home = vars.home;
  const auto names = bad_names();
  for (size_t i = 0; i < names.size(); ++i) {
    const BadName& c = names[i];
    const std::string alone = home + "/alone" + std::to_string(i);
    std::filesystem::create_directories(alone + "/" + c.raw);
    write_file(alone + "/" + c.raw + "/a.mkv", "a");
    const std::string arg = R"({"path":")" + alone + "/" + c.shown + R"("})";
    for (const char* cmd : {"disk_cached", "disk_scan", "disk_trash", "reveal"}) {
      Answer a = call(env, cmd, arg);
      EXPECT_EQ(a.body.find(kPathTwins), std::string::npos) << c.what << " " << cmd << " -> " << a.body;
      if (!a.ok) {
        EXPECT_NE(a.body.find(kPathNotUtf8), std::string::npos) << c.what << " " << cmd << " -> " << a.body;
      }
    }
    EXPECT_EQ(read_file(alone + "/" + c.raw + "/a.mkv"), "a") << c.what;

    const std::string only = home + "/only" + std::to_string(i) + "/" + c.shown;
    std::filesystem::create_directories(only);
    write_file(only + "/b.mkv", std::string("b"));
    const std::string onlyArg = R"({"path":")" + only + R"("})";
    for (const char* cmd : {"disk_scan", "disk_cached"}) {
      Answer a = call(env, cmd, onlyArg);
      EXPECT_TRUE(a.ok) << c.what << " " << cmd << " -> " << a.body;
      EXPECT_NE(a.body.find(R"("name":"b.mkv")"), std::string::npos) << c.what << " " << cmd << " -> " << a.body;
    }
    auto shownAt = cmd_reveal(only + "/b.mkv", RevealTools{"/bin/false", "/bin/false"});
    EXPECT_TRUE(shownAt) << c.what << ": " << shownAt.error();
    // GLib reads the home and data folders once per process, so whether the
    // move itself succeeds here depends on the tests run before: the target
    // the command would move is checked instead.
    auto target = trash_resolved(only, home);
    ASSERT_TRUE(target) << c.what << ": " << target.error();
    EXPECT_EQ(*target, only) << c.what;
    Answer trashed = call(env, "disk_trash", onlyArg);
    EXPECT_EQ(trashed.body.find(kPathTwins), std::string::npos) << c.what << " -> " << trashed.body;
    if (trashed.ok) {
      EXPECT_FALSE(std::filesystem::exists(only)) << c.what;
    }
  }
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

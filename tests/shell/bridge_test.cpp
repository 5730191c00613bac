/*
 * Bridge takes a JSON invoke message from a window's page and answers it through a Responder after
 * checking the message shape, the key, the window label and the allow lists, then handing the call
 * to the app or shell command callback. The fixture registers callbacks that record each command
 * they receive, so tests can show that refused calls never reach them, and it collects every reply
 * so tests can count them. The key generator, the key comparison and the escaping helpers for page
 * scripts are checked too.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/records/json_reader.h"

namespace vm {
namespace {

// One answer passed to the Responder: its success flag and its body text.
struct Reply {
  bool ok;
  std::string body;
};

// event:emit_to is allowed here but has no handler below, so a test can tell "not allowed by ACL"
// apart from "not found".
AppConfig test_config() {
  AppConfig c;
  c.permittedWindows = {"main", "panel", "ball"};
  c.appCommands = true;
  c.allowedShell = {"event:emit_to", "window:set_size"};
  return c;
}

class BridgeTest : public ::testing::Test {
 protected:
  // cfg_ is declared before bridge_, so it is built first. The bridge keeps reading it after
  // construction, as the test that clears appCommands later shows.
  BridgeTest() : bridge_(cfg_, "k3y") {
    // Returning true means the command was handled; false makes the bridge answer "not found".
    // twice replies two times and dropped never replies, which shows the bridge's own rule that
    // each call gets exactly one answer.
    bridge_.set_app_commands([this](InvokeMessage& m) {
      appCalls_.push_back(m.cmd);
      if (m.cmd == "ping") {
        m.respond.ok(m.args.dump());
        return true;
      }
      if (m.cmd == "twice") {
        m.respond.ok("1");
        m.respond.error("second");
        return true;
      }
      if (m.cmd == "dropped") return true;  // handled, but the reply is lost
      if (m.cmd == "bytes") {
        m.respond.ok(m.bytesPayload ? "true" : "false");
        return true;
      }
      return false;
    });
    // The shell callback receives the granted name, so "plugin:window|set_size" arrives as
    // "window:set_size".
    bridge_.set_shell_commands([this](const std::string& name, InvokeMessage& m) {
      shellCalls_.push_back(name);
      if (name == "window:set_size") {
        m.respond.ok("null");
        return true;
      }
      return false;
    });
  }

  std::vector<Reply> call(std::string_view json, std::string_view label = "main", bool appDoc = true) {
    std::vector<Reply> replies;
    // Replies are gathered by reference into a local vector, so only answers made before handle
    // returns are seen. The tests expect every answer, the "no reply" fallback included, to come
    // by then.
    bridge_.handle(label, appDoc, json, Responder([&replies](bool ok, std::string body) {
                     replies.push_back({ok, std::move(body)});
                   }));
    return replies;
  }

  AppConfig cfg_ = test_config();
  Bridge bridge_;
  std::vector<std::string> appCalls_, shellCalls_;
};

TEST_F(BridgeTest, AnswersEveryCallExactlyOnce) {
  struct Case {
    const char* name;
    std::string json;
    std::string label;
    bool appDoc;
    bool ok;
    std::string body;
  };
  // The key must match exactly: a prefix, a number or a document outside the app is refused even
  // with the right text. A malformed message is refused before any command lookup. Names are not
  // trimmed or case-folded, and a one-megabyte name is quoted as its first 200 characters followed
  // by an ellipsis.
  const std::vector<Case> cases = {
      {"round trip", R"({"cmd":"ping","args":{"a":[1,"中"]},"key":"k3y"})", "main", true, true, R"({"a":[1,"中"]})"},
      {"from every window", R"({"cmd":"ping","args":{},"key":"k3y"})", "ball", true, true, "{}"},
      {"forged key", R"({"cmd":"ping","args":{},"key":"k3z"})", "main", true, false, "invalid invoke key"},
      {"key prefix", R"({"cmd":"ping","args":{},"key":"k3"})", "main", true, false, "invalid invoke key"},
      {"no key", R"({"cmd":"ping","args":{}})", "main", true, false, "invalid invoke key"},
      {"key not text", R"({"cmd":"ping","args":{},"key":1})", "main", true, false, "invalid invoke key"},
      {"foreign document", R"({"cmd":"ping","args":{},"key":"k3y"})", "main", false, false, "invalid invoke key"},
      {"not an object", R"(["ping"])", "main", true, false, "invalid IPC message"},
      {"not JSON", R"({"cmd":)", "main", true, false, "invalid IPC message"},
      {"no name", R"({"args":{},"key":"k3y"})", "main", true, false, "invalid IPC message"},
      {"unknown", R"({"cmd":"nope","key":"k3y"})", "main", true, false, "Command nope not found"},
      {"case differs", R"({"cmd":"Ping","key":"k3y"})", "main", true, false, "Command Ping not found"},
      {"trailing blank", R"({"cmd":"ping ","key":"k3y"})", "main", true, false, "Command ping  not found"},
      {"a megabyte name: its start quoted", R"({"cmd":")" + std::string(1 << 20, 'x') + R"(","key":"k3y"})", "main",
       true, false, "Command " + std::string(200, 'x') + "… not found"},
      {"unlisted window", R"({"cmd":"ping","key":"k3y"})", "other", true, false, "Command ping not allowed by ACL"},
      {"shell granted", R"({"cmd":"plugin:window|set_size","key":"k3y"})", "panel", true, true, "null"},
      {"shell not granted", R"({"cmd":"plugin:autostart|enable","key":"k3y"})", "main", true, false,
       "Command plugin:autostart|enable not allowed by ACL"},
      {"shell granted, missing", R"({"cmd":"plugin:event|emit_to","key":"k3y"})", "main", true, false,
       "Command plugin:event|emit_to not found"},
      {"shell malformed", R"({"cmd":"plugin:window","key":"k3y"})", "main", true, false,
       "Command plugin:window not found"},
      {"two replies", R"({"cmd":"twice","key":"k3y"})", "main", true, true, "1"},
      {"reply dropped", R"({"cmd":"dropped","key":"k3y"})", "main", true, false, "no reply"},
      {"bytes payload", R"({"cmd":"bytes","key":"k3y","bytes":true,"data":[1,2]})", "main", true, true, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto replies = call(c.json, c.label, c.appDoc);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].ok, c.ok);
    EXPECT_EQ(replies[0].body, c.body);
  }
}

// Each of these is refused by key, by window or by ACL, and both recorded lists stay empty.
TEST_F(BridgeTest, RefusedCallsNeverReachTheHandlers) {
  call(R"({"cmd":"ping","key":"bad"})");
  call(R"({"cmd":"ping","key":"k3y"})", "other");
  call(R"({"cmd":"plugin:autostart|enable","key":"k3y"})");
  EXPECT_TRUE(appCalls_.empty());
  EXPECT_TRUE(shellCalls_.empty());
}

// rawArgs holds the argument text as it was sent, and parsing it gives back args.
TEST_F(BridgeTest, PassesTheMessageWhole) {
  InvokeMessage seen;
  bridge_.set_app_commands([&](InvokeMessage& m) {
    seen.cmd = m.cmd;
    seen.label = m.label;
    seen.args = m.args;
    seen.rawArgs = m.rawArgs;
    m.respond.ok("null");
    return true;
  });
  call(R"({"cmd":"kill_procs","args":{"pids":[5],"force":true},"key":"k3y"})", "panel");
  EXPECT_EQ(seen.cmd, "kill_procs");
  EXPECT_EQ(seen.label, "panel");
  EXPECT_EQ(seen.args["pids"][0], 5);
  EXPECT_EQ(parse_json(seen.rawArgs), seen.args);
  // A call without arguments hands over null.
  call(R"({"cmd":"get_state","key":"k3y"})");
  EXPECT_TRUE(seen.args.is_null());
}

// The change to cfg_ after construction takes effect, which shows that the bridge does not keep
// its own copy of the flag.
TEST_F(BridgeTest, WithoutAppCommandsGrantedEveryCommandIsRefused) {
  cfg_.appCommands = false;
  auto replies = call(R"({"cmd":"ping","key":"k3y"})");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "Command ping not allowed by ACL");
}

// The key is 64 lowercase hex characters, and two calls give different keys. same_secret is false
// on a length mismatch, an empty string included.
TEST(InvokeKey, IsLongRandomHex) {
  std::string a = make_invoke_key(), b = make_invoke_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(same_secret(a, a));
  EXPECT_FALSE(same_secret(a, b));
  EXPECT_FALSE(same_secret(a, a + "0"));
  EXPECT_FALSE(same_secret("", a));
}

TEST(PageScripts, LiteralsCannotEscapeTheirString) {
  // The bridge script's label and key travel as string literals.
  EXPECT_EQ(js_string("a\"b\\c\n</script>\x01"), R"("a\"b\\c\n\u003c/script>\u0001")");
  // U+2028 and U+2029 are escaped as well, while other non-ASCII text such as the next case passes
  // through unchanged.
  EXPECT_EQ(js_string("\xE2\x80\xA8\xE2\x80\xA9"), R"("\u2028\u2029")");
  EXPECT_EQ(js_string("中文"), "\"中文\"");
}

TEST(PageScripts, EventNames) {
  for (const char* ok : {"snapshot", "ball-dock", "velmora://focus", "a_b/c:d"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  // Empty names, spaces, quotes, script punctuation and non-ASCII letters are all rejected.
  for (const char* bad : {"", "a b", "a\"", "x'); alert(1", "事件"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace vm

/*
 * Tests the settings module: compact and pretty writers against fixture files, reading from object
 * or positional-array text with defaults for missing keys, the errors that make a text unreadable,
 * the clamps and list repairs of normalize_settings, the path helpers, and save_settings_file. The
 * TempDir fixture gives each file test an empty folder that is removed afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>

#include "core/settings/settings.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads a file from the settings folder under the fixtures directory given at build time.
std::string fixture(const char* name) { return slurp(fs::path(VELMORA_FIXTURES) / "settings" / name); }

std::vector<std::string> kinds_of(const std::vector<Rule>& rules) {
  std::vector<std::string> k;
  for (const auto& r : rules) k.push_back(r.kind);
  return k;
}

// A fresh empty folder per test.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("settings"); }
  // TearDown runs even when the test fails, so the folder is removed either way.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The defaults must match the fixture files byte for byte, in both layouts.
TEST(SettingsJson, DefaultsGoldenBytes) {
  Settings d = default_settings();
  EXPECT_EQ(write_settings_json(d), fixture("default-compact.json"));
  EXPECT_EQ(write_settings_pretty(d), fixture("default-pretty.json"));
}

TEST(SettingsJson, BothFormsReadBackToTheSameValue) {
  Settings s = default_settings();
  s.trayMode = "cpu";
  s.ballSize = 1.25;
  s.ignore = {"a\"b", "换行\n"};
  s.keepPorts = {"tcp:5173"};
  s.menubar = {"net", "cpu"};
  s.rules[0].threshold = 0.1;
  s.autoRules.push_back(AutoRule{"x", true, "Xcode", "mem", 1e20, 7, "pause"});
  // Both layouts must read back to identical compact text, covering escaped strings, a small
  // threshold and 1e20.
  for (const std::string& text : {write_settings_json(s), write_settings_pretty(s)}) {
    auto r = read_settings_text(text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(write_settings_json(*r), write_settings_json(s));
  }
}

TEST(SettingsJson, NonFiniteFloatIsWrittenAsNull) {
  Settings s = default_settings();
  s.ballSize = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(write_settings_json(s).find("\"ballSize\":null,"), std::string::npos);
}

// The settings file keeps numbers only: a figure that is none is stored as
// 0, so that the file reads back instead of giving every default.
TEST(SettingsFile, NonFiniteFiguresAreSavedSoTheFileReadsBack) {
  const std::string dir = std::filesystem::temp_directory_path() / ("vm-settings-nan-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  Settings s = default_settings();
  s.ballSize = std::numeric_limits<double>::quiet_NaN();
  s.rules[0].threshold = std::numeric_limits<double>::infinity();
  // The folder was just removed, so the save also has to create it.
  ASSERT_TRUE(save_settings_file(dir + "/settings.json", s).ok());
  std::ifstream f(dir + "/settings.json");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto r = read_settings_text(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->rules[0].threshold, 0.0);
  std::filesystem::remove_all(dir);
}

TEST(SettingsRead, MissingKeysTakeDefaults) {
  // "{}" reads to exactly the default bytes.
  auto empty = read_settings_text("{}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(write_settings_json(*empty), fixture("default-compact.json"));

  // An empty rules list stays empty when read, the unknown theme key is dropped from output, and
  // autoRules keeps its one default entry.
  auto noRules = read_settings_text(R"({"rules": [], "theme": {"x": [null]}, "ballSize": 2})");
  ASSERT_TRUE(noRules.ok()) << noRules.error();
  EXPECT_TRUE(noRules->rules.empty());
  EXPECT_EQ(noRules->ballSize, 2.0);
  EXPECT_EQ(write_settings_json(*noRules).find("theme"), std::string::npos);
  EXPECT_EQ(noRules->autoRules.size(), 1u);

  // Missing rule fields take their defaults: enabled, threshold 0, 30 s, 30 min and 60 min; a bare
  // auto rule comes out disabled, cpu, 100, 5 min and notify.
  auto rule = read_settings_text(R"({"rules": [{"kind": "gpu"}], "autoRules": [{"target": "Xcode"}]})");
  ASSERT_TRUE(rule.ok()) << rule.error();
  ASSERT_EQ(rule->rules.size(), 1u);
  const Rule& r = rule->rules[0];
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.kind, "gpu");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.threshold, 0.0);
  EXPECT_EQ(r.durationSecs, 30u);
  EXPECT_EQ(r.cooldownMins, 30u);
  EXPECT_EQ(r.windowMins, 60u);
  ASSERT_EQ(rule->autoRules.size(), 1u);
  const AutoRule& a = rule->autoRules[0];
  EXPECT_EQ(a.id, "");
  EXPECT_FALSE(a.enabled);
  EXPECT_EQ(a.target, "Xcode");
  EXPECT_EQ(a.metric, "cpu");
  EXPECT_EQ(a.threshold, 100.0);
  EXPECT_EQ(a.mins, 5u);
  EXPECT_EQ(a.action, "notify");
}

TEST(SettingsRead, ArrayFormByPositionWithDefaultsAtItsEnd) {
  // The first four positions are intervalMs, bgIntervalMs, trayMode and showDock; every later
  // field keeps its default, including the twelve rules. A rule can itself be a positional array.
  auto r = read_settings_text(R"([3000, 6000, "cpu", true])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->intervalMs, 3000u);
  EXPECT_EQ(r->bgIntervalMs, 6000u);
  EXPECT_EQ(r->trayMode, "cpu");
  EXPECT_TRUE(r->showDock);
  EXPECT_EQ(r->rules.size(), 12u);
  EXPECT_TRUE(read_settings_text(R"({"rules": [["sysCpu", "sysCpu", false]]})").ok());
}

// One bad value fails the whole text: 2000.0 and 1e3 are refused as u64 although whole, and null
// is refused for booleans, strings and floats.
TEST(SettingsRead, BadValuesMakeTheWholeValueUnreadable) {
  struct Case {
    const char* text;
    const char* needle;
  } cases[] = {
      {R"({"intervalMs": 1500.5})", "expected u64"},
      {R"({"intervalMs": 2000.0})", "expected u64"},
      {R"({"intervalMs": -1})", "expected u64"},
      {R"({"notify": null})", "invalid type: null"},
      {R"({"notify": 1})", "expected a boolean"},
      {R"({"trayMode": null})", "invalid type: null"},
      {R"({"ignore": "x"})", "expected a sequence"},
      {R"({"notify": true, "notify": false})", "duplicate field `notify`"},
      {R"({"rules": [{"kind": "gpu", "kind": "cpu"}]})", "duplicate field `kind`"},
      {R"("x")", "expected struct Settings"},
      {"null", "expected struct Settings"},
      {R"({"rules": [1]})", "expected struct Rule"},
      {R"({"rules": [null]})", "expected struct Rule"},
      {R"({"autoRules": [true]})", "expected struct AutoRule"},
      {R"({"autoRules": [{"threshold": null}]})", "invalid type: null"},
      {R"({"rules": [{"windowMins": 1e3}]})", "expected u64"},
      {"{", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = read_settings_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.needle), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(SettingsRead, FromAParsedValue) {
  // Reads from an already parsed value; "[[]]" puts an array where the first position, intervalMs,
  // expects a number.
  auto r = settings_from_value(Json::parse(R"({"ball": false})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->ball);
  EXPECT_FALSE(settings_from_value(Json::parse("[[]]")).ok());  // intervalMs as an array
}

// The unknown kind "foo" is dropped, kept rules stay in their order with the id reset to the kind,
// and each missing kind is appended with defaults in a fixed order.
TEST(Normalize, AlertRules) {
  Settings s = default_settings();
  s.rules = {new_rule("procCpu", false, 5, 6, 7.0), new_rule("foo", true, 1, 1, 1.0),
             new_rule("sysCpu", true, 1, 1, 1.0)};
  s.rules[0].id = "whatever";
  Settings n = normalize_settings(s);
  EXPECT_EQ(kinds_of(n.rules),
            (std::vector<std::string>{"procCpu", "sysCpu", "memUsed", "memPressure", "compressed", "swap", "gpu",
                                      "procMem", "appMem", "procGrow", "thermal", "appHang"}));
  // The kept rule keeps its values apart from the id; appended ones are defaults.
  EXPECT_EQ(n.rules[0].id, "procCpu");
  EXPECT_FALSE(n.rules[0].enabled);
  EXPECT_EQ(n.rules[0].durationSecs, 5u);
  EXPECT_EQ(n.rules[0].cooldownMins, 6u);
  EXPECT_EQ(n.rules[0].threshold, 7.0);
  EXPECT_EQ(n.rules[2].threshold, 90.0);

  // An empty list gets the twelve defaults; two rules of one kind both stay.
  s.rules.clear();
  EXPECT_EQ(write_settings_json(normalize_settings(s)), write_settings_json(default_settings()));
  s.rules = {new_rule("gpu", true, 0, 0, 1.0), new_rule("gpu", true, 0, 0, 2.0)};
  // Two gpu rules plus the eleven other kinds appended make 13.
  EXPECT_EQ(normalize_settings(s).rules.size(), 13u);

  struct Window {
    uint64_t in, out;
  } windows[] = {{5, 10}, {10, 10}, {60, 60}, {120, 120}, {500, 120}, {0, 10}};
  for (const auto& w : windows) {
    Rule r = new_rule("gpu", true, 0, 0, 1.0);
    r.id = "x";
    r.windowMins = w.in;
    s.rules = {r};
    Settings n2 = normalize_settings(s);
    EXPECT_EQ(n2.rules[0].id, "gpu");
    EXPECT_EQ(n2.rules[0].windowMins, w.out) << w.in;
  }
}

TEST(Normalize, MenubarKnownIdsFirstOccurrence) {
  Settings s = default_settings();
  // Only the first occurrence of each known lowercase id stays; "fan" and "CPU" are dropped.
  s.menubar = {"cpu", "cpu", "fan", "mem", "CPU", "disk", "net", "gpu", "mem"};
  EXPECT_EQ(normalize_settings(s).menubar, (std::vector<std::string>{"cpu", "mem", "disk", "net", "gpu"}));
}

TEST(Normalize, AutoRuleFields) {
  struct Case {
    AutoRule in;
    AutoRule out;
  } cases[] = {
      {{"a", true, "  \t Xcode\u3000", "mem", 5.0, 10, "pause"}, {"a", true, "Xcode", "mem", 5.0, 10, "pause"}},
      {{"a", true, "   ", "age", 1.0, 1, "quit"}, {"a", false, "", "age", 1.0, 1, "quit"}},
      {{"a", true, "x", "MEM", 0.0, 5000, "kill"}, {"a", true, "x", "cpu", 0.01, 1440, "notify"}},
      {{"a", true, "x", "cpu", -3.0, 1440, "throttle"}, {"a", true, "x", "cpu", 0.01, 1440, "throttle"}},
      {{"a", true, "x", "cpu", std::nan(""), 0, "notify"}, {"a", true, "x", "cpu", 1.0, 0, "notify"}},
      {{"a", true, "x", "cpu", -INFINITY, 0, "notify"}, {"a", true, "x", "cpu", 1.0, 0, "notify"}},
      {{"a", true, "x", "cpu", 0.01, 0, "notify"}, {"a", true, "x", "cpu", 0.01, 0, "notify"}},
      {{"a", true, "调试端口", "age", 3.0, 0, "quit"}, {"a", true, "调试端口", "age", 3.0, 0, "quit"}},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.autoRules = {c.in};
    AutoRule got = normalize_settings(s).autoRules[0];
    JsonOut a, b;
    // Compared through write_json so that every field is checked at once.
    write_json(a, got);
    write_json(b, c.out);
    EXPECT_EQ(a.str(), b.str());
  }
}

// An empty id and the second "a" are replaced by "r", the current milliseconds, "-" and the rule's
// index, so indexes 0 and 2 are checked against a time window.
TEST(Normalize, AutoRuleIdsAreUnique) {
  Settings s = default_settings();
  s.autoRules = {AutoRule{"", true, "x"}, AutoRule{"a", true, "x"}, AutoRule{"a", true, "x"}, AutoRule{"b", true, "x"}};
  uint64_t before = now_ms();
  Settings n = normalize_settings(s);
  uint64_t after = now_ms();
  ASSERT_EQ(n.autoRules.size(), 4u);
  std::regex fresh("r([0-9]+)-([0-9]+)");
  std::smatch m;
  for (size_t i : {0u, 2u}) {
    ASSERT_TRUE(std::regex_match(n.autoRules[i].id, m, fresh)) << n.autoRules[i].id;
    uint64_t ms = std::stoull(m[1]);
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(m[2], std::to_string(i));
  }
  EXPECT_EQ(n.autoRules[1].id, "a");
  EXPECT_EQ(n.autoRules[3].id, "b");
}

// intervalMs is clamped to 1000 through 10000 and bgIntervalMs to 2000 through 60000. ballSize is
// clamped to 0.7 through 1.6 and ballOpacity to 0.3 through 1.0. A NaN size and an infinite
// opacity both become 1.0.
TEST(Normalize, Numbers) {
  struct Case {
    uint64_t interval, bgInterval;
    double size, opacity;
    uint64_t wantInterval, wantBg;
    double wantSize, wantOpacity;
  } cases[] = {
      {0, 1000, 3.0, 0.1, 1000, 2000, 1.6, 0.3},
      {60000, 100000, 0.1, 2.0, 10000, 60000, 0.7, 1.0},
      {1500, 3000, 1.2, 0.5, 1500, 3000, 1.2, 0.5},
      {10000, 2000, NAN, INFINITY, 10000, 2000, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.intervalMs = c.interval;
    s.bgIntervalMs = c.bgInterval;
    s.ballSize = c.size;
    s.ballOpacity = c.opacity;
    Settings n = normalize_settings(s);
    EXPECT_EQ(n.intervalMs, c.wantInterval);
    EXPECT_EQ(n.bgIntervalMs, c.wantBg);
    EXPECT_EQ(n.ballSize, c.wantSize);
    EXPECT_EQ(n.ballOpacity, c.wantOpacity);
  }
}

// Normalizing the defaults must change nothing.
TEST(Normalize, DefaultsAreAFixedPoint) {
  Settings d = default_settings();
  EXPECT_EQ(write_settings_json(normalize_settings(d)), write_settings_json(d));
}

TEST(SettingsPath, DataFolderOrWorkingFolder) {
  // An empty folder gives a path in the working folder; data_file swaps the file name within the
  // same folder.
  EXPECT_EQ(settings_path("/data/app.velmora"), "/data/app.velmora/settings.json");
  EXPECT_EQ(settings_path(""), "./settings.json");
  EXPECT_EQ(data_file("/data/app.velmora/settings.json", "alerts.json"), "/data/app.velmora/alerts.json");
  EXPECT_EQ(data_file(settings_path(""), "alerts.json"), "./alerts.json");
}

// The save creates the missing folders a and b, writes the pretty layout, and leaves no temporary
// behind after a replace.
TEST_F(TempDir, SaveCreatesFoldersAndReplacesTheFile) {
  fs::path path = dir_ / "a" / "b" / "settings.json";
  Settings s = default_settings();
  ASSERT_TRUE(save_settings_file(path.string(), s).ok());
  EXPECT_EQ(slurp(path), fixture("default-pretty.json"));

  s.notify = false;
  ASSERT_TRUE(save_settings_file(path.string(), s).ok());
  auto back = read_settings_text(slurp(path));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(back->notify);
  EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "settings.json.tmp"));
}

// Errors end in "(os error N)": 17 when a file sits where a folder must be made, ENOTDIR for the
// folder name when the path runs through a file, and EISDIR naming the file when a folder holds
// its place, whose contents stay unchanged.
TEST_F(TempDir, FailedSaveAnswersTheOsErrorAndKeepsTheOldFile) {
  // A regular file where a folder should be: fails even for root.
  std::ofstream(dir_ / "plain") << "x";
  auto st = save_settings_file((dir_ / "plain" / "settings.json").string(), default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(std::regex_match(st.error(), std::regex(".+ \\(os error [0-9]+\\)"))) << st.error();
  EXPECT_NE(st.error().find("(os error 17)"), std::string::npos) << st.error();  // a file exists there
  st = save_settings_file((dir_ / "plain" / "deeper" / "settings.json").string(), default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), (dir_ / "plain" / "deeper").string() + ": " + os_error_text(ENOTDIR));

  // A folder in the file's place: the rename fails, the error names the
  // file and what was there stays as it was.
  fs::path path = dir_ / "settings.json";
  fs::create_directory(path);
  std::ofstream(path / "old") << "old";
  st = save_settings_file(path.string(), default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), path.string() + ": " + os_error_text(EISDIR));
  EXPECT_EQ(slurp(path / "old"), "old");
}

}  // namespace
}  // namespace vm

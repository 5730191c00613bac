// macOS's launch tools read from their output: property lists as plutil
// prints them, launchctl's disabled services and pids, codesign's signer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "storage/startup/launchd_readers.h"

namespace vm {
namespace {

// Returns the whole text of one file in the fixture root's startup folder; VELMORA_FIXTURES has to
// be defined at build time as that root.
std::string fixture(const std::string& name) {
  std::ifstream f(std::string(VELMORA_FIXTURES) + "/startup/" + name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Passed as the plist's path in every call and expected back unchanged as each item's id.
const std::string kPath = "/Users/a/Library/LaunchAgents/com.example.plist";

// The existence check handed to the reader: only /usr/local/bin/sync and paths under
// /Applications/ count as present, so /gone/tool and /usr/bin/open both come back missing.
bool on_disk(const std::string& p) { return p == "/usr/local/bin/sync" || p.starts_with("/Applications/"); }

TEST(LaunchdReaders, PropertyListRules) {
  struct Case {
    // The plist as plutil prints it in JSON form; every case expects an item back.
    const char* json;
    const char* program;
    std::vector<std::string> args;
    // The enclosing .app bundle, taken from the program's own path or from an argument that names
    // a bundle; empty when neither does.
    const char* appPath;
    // missing holds when no program is found, or when the program is absolute and on_disk rejects
    // it; the last case is missing only because on_disk does not accept /usr/bin/open.
    bool runAtLoad, keepAlive, disabled, missing;
  } cases[] = {
      // Program wins over ProgramArguments, whose first element is dropped from args all the same.
      {R"({"Label":"a","Program":"/usr/local/bin/sync","ProgramArguments":["sync","--daemon"],"RunAtLoad":true})",
       "/usr/local/bin/sync",
       {"--daemon"},
       "",
       true,
       false,
       false,
       false},
      // Non-text arguments are dropped; the KeepAlive dictionary counts as true.
      {R"({"Label":"a","ProgramArguments":["/usr/local/bin/sync",7,"-v",{"x":1}],"KeepAlive":{"SuccessfulExit":false}})",
       "/usr/local/bin/sync",
       {"-v"},
       "",
       false,
       true,
       false,
       false},
      // Neither: no program, missing.
      {R"({"Label":"","KeepAlive":false,"Disabled":true})", "", {}, "", false, false, true, true},
      // A relative program is never missing; non-bool switches are false.
      {R"({"Label":"a","Program":"sync","RunAtLoad":"yes","KeepAlive":1,"Disabled":"true"})",
       "sync",
       {},
       "",
       false,
       false,
       false,
       false},
      // An absolute program that is not there.
      {R"({"Label":"a","ProgramArguments":"/gone/tool"})", "", {}, "", false, false, false, true},
      {R"({"Label":"a","Program":"/gone/tool"})", "/gone/tool", {}, "", false, false, false, true},
      // The bundle: inside one, or an argument naming one.
      {R"({"Label":"a","Program":"/Applications/Notes Sync.app/Contents/MacOS/sync"})",
       "/Applications/Notes Sync.app/Contents/MacOS/sync",
       {},
       "/Applications/Notes Sync.app",
       false,
       false,
       false,
       false},
      {R"({"Label":"a","ProgramArguments":["/usr/bin/open","-a","/Applications/Mail.app"]})",
       "/usr/bin/open",
       {"-a", "/Applications/Mail.app"},
       "/Applications/Mail.app",
       false,
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    // The scope string is passed through as given; the modification time is given in seconds.
    auto it = launch_item_from_plist(c.json, kPath, "user", on_disk, 1700000000);
    ASSERT_TRUE(it) << c.json;
    EXPECT_EQ(it->id, kPath);
    EXPECT_EQ(it->scope, "user");
    EXPECT_EQ(it->program, c.program) << c.json;
    EXPECT_EQ(it->args, c.args) << c.json;
    EXPECT_EQ(it->appPath, c.appPath) << c.json;
    EXPECT_EQ(it->runAtLoad, c.runAtLoad) << c.json;
    EXPECT_EQ(it->keepAlive, c.keepAlive) << c.json;
    EXPECT_EQ(it->disabled, c.disabled) << c.json;
    EXPECT_EQ(it->missing, c.missing) << c.json;
    // The seconds are scaled to milliseconds: 1700000000 becomes 1700000000000.
    EXPECT_EQ(it->mtime, 1700000000000u);
    // The plist reader leaves owner empty and pid unset.
    EXPECT_EQ(it->owner, "");
    EXPECT_FALSE(it->pid);
  }
  // A negative modification time is stored as 0, as is an absent one on the next line.
  EXPECT_EQ(launch_item_from_plist(R"({"Label":"x"})", kPath, "daemon", on_disk, -5)->mtime, 0u);
  EXPECT_EQ(launch_item_from_plist(R"({"Label":"x"})", kPath, "daemon", on_disk, std::nullopt)->mtime, 0u);
  // With a repeated key the last value wins, so the label is "y".
  EXPECT_EQ(launch_item_from_plist(R"({"Label":"x","Label":"y"})", kPath, "agent", on_disk, 0)->label, "y");
  // Not listed: no text Label, not an object, not JSON (plutil's own error).
  for (const char* bad : {R"({"Program":"/bin/x"})", R"({"Label":5})", R"(["Label"])", "",
                          "/x.plist: Property List error: Unexpected character b at line 1", R"({"Label":"a"} x)"})
    EXPECT_FALSE(launch_item_from_plist(bad, kPath, "user", on_disk, 0)) << bad;
}

// Both fixtures parse to a map from label to true where launchd marks it disabled and false where
// it marks it enabled.
TEST(LaunchdReaders, DisabledServicesOfBothDomains) {
  auto gui = parse_disabled_services(fixture("print_disabled_gui.txt"));
  auto sys = parse_disabled_services(fixture("print_disabled_system.txt"));
  EXPECT_EQ(gui, (std::map<std::string, bool>{{"com.apple.ftp-proxy", true},
                                              {"com.example.sync", false},
                                              {"com.google.keystone.agent", true},
                                              {"com.example.old", false},
                                              {"com.example.flip", false},
                                              {"com.example.odd", false}}));
  EXPECT_EQ(sys, (std::map<std::string, bool>{
                     {"com.openssh.sshd", true}, {"org.example.daemon", false}, {"com.apple.ftp-proxy", false}}));

  // launchd's mark wins over the list's own, looked up in the item's domain.
  struct Case {
    const char* label;
    const char* scope;
    // The Disabled key of the item's own plist, before launchd's mark is applied.
    bool listDisabled;
    bool disabled;
  } cases[] = {
      {"com.example.sync", "user", true, false},           {"com.google.keystone.agent", "agent", false, true},
      {"com.example.unknown", "user", true, true},         {"com.openssh.sshd", "daemon", false, true},
      {"com.openssh.sshd", "user", false, false},          {"com.apple.ftp-proxy", "daemon", true, false},
      {"com.google.keystone.agent", "daemon", true, true},
  };
  // "user" and "agent" items look up the gui map, "daemon" items the system map; a label absent
  // from that map keeps the list's own value, so com.openssh.sshd in user scope stays false
  // although the system map disables it.
  for (const Case& c : cases) {
    StartupItem it;
    it.label = c.label;
    it.scope = c.scope;
    it.disabled = c.listDisabled;
    EXPECT_EQ(launchd_disabled(it, gui, sys), c.disabled) << c.label << " " << c.scope;
  }
  // Empty launchctl output gives an empty map.
  EXPECT_TRUE(parse_disabled_services("").empty());
}

TEST(LaunchdReaders, CodeSigner) {
  // The fixtures cover a Developer ID chain, one of macOS's own chains, and an unsigned binary,
  // which yields "".
  EXPECT_EQ(parse_codesign_signer(fixture("codesign_developer_id.txt")), "Google LLC");
  EXPECT_EQ(parse_codesign_signer(fixture("codesign_apple.txt")), "Apple");
  EXPECT_EQ(parse_codesign_signer(fixture("codesign_unsigned.txt")), "");
  struct Case {
    const char* report;
    const char* signer;
  } cases[] = {
      {"Authority=Apple Mac OS Application Signing\n", "Apple"},
      {"Authority=AppleCare Tools: Someone\n", "Someone"},  // "Apple" only followed by a space
      {"Authority=Developer ID Application: Jane Doe\n", "Jane Doe"},
      {"Authority=Developer ID Application: Acme (Europe) Ltd\n", "Acme (Europe) Ltd"},
      {"Authority=Developer ID Application: Acme (Europe) Ltd (AB12)\n", "Acme (Europe) Ltd"},
      {"Authority=Developer ID Application:  (AB12)\n", ""},
      {"Authority=Developer ID Application: (AB12)\n", "(AB12)"},
      {"Authority=Self Signed\n", "Self Signed"},
      {"Identifier=x\r\nAuthority=Developer ID Application: Crlf Inc (Q1)\r\n", "Crlf Inc"},
      {"Signature=adhoc\n", ""},
      {"  Authority=Developer ID Application: Indented\n", ""},
  };
  // For a Developer ID authority the prefix is cut and one trailing " (…)" group dropped, so an
  // inner group stays; with a double space the remaining " (AB12)" is itself that group and the
  // name is empty, while a single space leaves "(AB12)" with no space before it, kept whole. Other
  // authorities come back as written, CRLF endings are trimmed, and an indented line or a report
  // without Authority gives "".
  for (const Case& c : cases) EXPECT_EQ(parse_codesign_signer(c.report), c.signer) << c.report;
}

TEST(LaunchdReaders, PidsLaunchdLists) {
  // 4294967295, the largest uint32 value, is still accepted as a pid.
  EXPECT_EQ(parse_launchctl_pids(fixture("launchctl_list.txt")), (std::set<uint32_t>{412, 77, 98, 4294967295u, 12}));
  // A lone line is taken as the header, so it yields nothing even when it begins with a number.
  EXPECT_TRUE(parse_launchctl_pids("412\t0\tonly a header\n").empty());
  EXPECT_TRUE(parse_launchctl_pids("").empty());
}

}  // namespace
}  // namespace vm

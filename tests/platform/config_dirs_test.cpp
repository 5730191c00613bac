// The desktop's config folders: one rule for the startup scan, the login
// item and the commands; the cache folder for the junk scan.
#include <gtest/gtest.h>

#include "platform/config_dirs.h"

namespace vm {
namespace {

TEST(ConfigDirs, UserFolderAndSystemFolders) {
  struct Home {
    const char* configHome;
    const char* home;
    const char* dir;
  } homes[] = {
      {"/cfg", "/home/a", "/cfg"},
      {nullptr, "/home/a", "/home/a/.config"},
      {"", "/home/a", "/home/a/.config"},
      {"relative/cfg", "/home/a", "/home/a/.config"},
      {nullptr, "", ""},
      {"/cfg", "", "/cfg"},
  };
  for (const Home& h : homes)
    EXPECT_EQ(user_config_dir_of(h.configHome, h.home), h.dir) << (h.configHome ? h.configHome : "(unset)");
  // The cache folder by the same rule.
  for (const Home& h : homes) {
    std::string dir = h.dir;
    if (dir.ends_with("/.config")) dir.replace(dir.size() - 7, 7, ".cache");
    EXPECT_EQ(user_cache_dir_of(h.configHome, h.home), dir) << (h.configHome ? h.configHome : "(unset)");
  }

  struct Dirs {
    const char* configDirs;
    std::vector<std::string> dirs;
  } dirs[] = {
      {nullptr, {"/etc/xdg"}},
      {"", {"/etc/xdg"}},
      {"/etc/xdg/xdg-ubuntu:/etc/xdg", {"/etc/xdg/xdg-ubuntu", "/etc/xdg"}},
      {"rel::/opt/xdg/", {"/opt/xdg"}},
      {"rel", {"/etc/xdg"}},
  };
  for (const Dirs& d : dirs)
    EXPECT_EQ(system_config_dirs_of(d.configDirs), d.dirs) << (d.configDirs ? d.configDirs : "(unset)");
}

}  // namespace
}  // namespace vm

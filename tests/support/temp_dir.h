#pragma once
// A fresh private folder per use (mkdtemp: mode 0700, a name no one else
// holds), removed with its contents at the end. Two runs at once, or two
// users on one machine, never share one.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vm::test {

// Creates "<temp dir>/velmora-<tag>-XXXXXX"; aborts when it cannot, as no
// test can run without its folder.
inline std::string make_temp_dir(const std::string& tag = "test") {
  std::string tmpl = (std::filesystem::temp_directory_path() / ("velmora-" + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

class FreshDir {
 public:
  explicit FreshDir(const std::string& tag = "test") : path_(make_temp_dir(tag)) {}
  ~FreshDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FreshDir(const FreshDir&) = delete;
  FreshDir& operator=(const FreshDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// One private folder for the whole test program, made on first use and
// removed when the program exits; for tests that want a path of their own
// below it (fresh_path).
inline const std::string& program_temp_dir() {
  static const FreshDir dir("run");
  return dir.path();
}

// "<program_temp_dir>/<name>", removed first so the test starts without it.
inline std::string fresh_path(const std::string& name) {
  std::string p = program_temp_dir() + "/" + name;
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  return p;
}

}  // namespace vm::test

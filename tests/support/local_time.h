#pragma once
// Time-zone guard and local-time builder for tests that depend on the
// local calendar (day keys, weeks, midnight).
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace vm::testing {

class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    if (const char* o = std::getenv("TZ")) old_ = o;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzGuard() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

inline uint64_t local_ms(int y, int mo, int d, int h, int mi, int s = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<uint64_t>(mktime(&t)) * 1000;
}

}  // namespace vm::testing

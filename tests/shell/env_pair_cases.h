#pragma once
// A table of cases for a set-up that sets two variables for the processes
// WebKit starts: the user's values before, what each variable holds while the
// set-up lives, and that the user's values (or none) are back after it.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {

struct EnvPairCase {
  const char* name;
  const char* arg;      // handed to the set-up, or null
  const char* user[2];  // set by the user before, or null
  const char* during[2];
};

inline std::string env_or_unset(const char* name) {
  const char* v = g_getenv(name);
  return v ? v : "<unset>";
}

// `start(c)` makes the set-up for case c; it lives until the next case.
template <class Start>
void expect_env_pair(const char* const (&vars)[2], const std::vector<EnvPairCase>& cases, Start start) {
  for (const auto& c : cases) {
    for (int i = 0; i < 2; i++) {
      g_unsetenv(vars[i]);
      if (c.user[i]) g_setenv(vars[i], c.user[i], TRUE);
    }
    {
      auto setUp = start(c);
      for (int i = 0; i < 2; i++) EXPECT_EQ(env_or_unset(vars[i]), c.during[i]) << c.name << ": " << vars[i];
    }
    for (int i = 0; i < 2; i++)
      EXPECT_EQ(env_or_unset(vars[i]), c.user[i] ? c.user[i] : "<unset>") << c.name << ": " << vars[i];
  }
  for (const char* v : vars) g_unsetenv(v);
}

}  // namespace vm

#include "shell/env_default.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vm {
namespace {

// Every array and entry handed to `environ` here, kept for the whole run:
// a reader on another thread may still hold any of them.
struct SharedEnv {
  std::mutex lock;
  std::deque<std::vector<char*>> arrays;
  std::deque<std::string> entries;
};

SharedEnv& shared_env() {
  static SharedEnv* env = new SharedEnv;  // never destroyed: readers may outlive exit's destructors
  return *env;
}

}  // namespace

void set_env_shared(const char* name, const char* value) {
  SharedEnv& env = shared_env();
  std::lock_guard<std::mutex> hold(env.lock);
  if (getenv(name)) {
    setenv(name, value, 1);
    return;
  }
  size_t n = 0;
  while (environ[n]) ++n;
  std::string& entry = env.entries.emplace_back(std::string(name) + "=" + value);
  std::vector<char*>& array = env.arrays.emplace_back(environ, environ + n);
  array.push_back(entry.data());
  array.push_back(nullptr);
  environ = array.data();
}

EnvDefault::EnvDefault(const char* name, const char* value) : name_(name) {
  if (g_getenv(name)) return;
  set_env_shared(name, value);
  set_ = true;
}

EnvDefault::~EnvDefault() {
  if (set_) g_unsetenv(name_);
}

}  // namespace vm

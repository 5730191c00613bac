#include "shell/env_default.h"

#include <glib.h>

namespace vm {

EnvDefault::EnvDefault(const char* name, const char* value) : name_(name) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  set_ = true;
}

EnvDefault::~EnvDefault() {
  if (set_) g_unsetenv(name_);
}

}  // namespace vm

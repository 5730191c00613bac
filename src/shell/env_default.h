#pragma once
// An environment variable set for the processes WebKit starts while it is
// alive, unless the user set it first: their value is theirs to keep.
namespace vm {

class EnvDefault {
 public:
  EnvDefault(const char* name, const char* value);
  ~EnvDefault();
  EnvDefault(const EnvDefault&) = delete;
  EnvDefault& operator=(const EnvDefault&) = delete;

 private:
  const char* name_;
  bool set_ = false;
};

// setenv for a program whose other threads may be reading the environment:
// GTK starts threads of its own (dconf, D-Bus) that call getenv. The C
// library grows the variable array with realloc when a variable is added,
// freeing the array a reader may be walking; here a new variable goes into a
// fresh copy and the old array is kept. A variable already there has its
// value swapped in place, which readers can meet safely.
void set_env_shared(const char* name, const char* value);

}  // namespace vm

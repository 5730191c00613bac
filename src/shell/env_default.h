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

}  // namespace vm

#pragma once
// Decoding of IPC arguments: one function per argument kind. A failure throws
// ArgError carrying the reply text; the dispatcher turns it into the call's
// error and runs nothing of the command.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc/ipc.h"
#include "core/settings/settings.h"

namespace vm {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest pid a signal may name: anything above reaches kill() as a
// negative number, which addresses a process group or every process.
constexpr uint32_t kMaxPid = 2147483647u;

class ArgDecoder {
 public:
  explicit ArgDecoder(const InvokeMessage& m) : m_(m) {}

  uint32_t u32(const char* key);
  uint16_t u16(const char* key);
  uint64_t u64(const char* key);
  bool boolean(const char* key);
  std::string text(const char* key);
  std::vector<std::string> texts(const char* key);
  std::vector<uint32_t> u32s(const char* key);
  // A pid, or a list of them: u32 limited to 0 ... kMaxPid.
  uint32_t pid(const char* key);
  std::vector<uint32_t> pids(const char* key);
  // Missing and null both give none.
  std::optional<Json> optional(const char* key);
  // The Settings record: missing keys take defaults, a key given twice fails.
  Settings settings(const char* key);
  // A text that must be one of `allowed` (exactly, or ignoring ASCII case
  // with `anyCase`): the allowed spelling. Anything else is refused with
  // what was given (its start when long) and what is allowed.
  std::string choice(const char* key, std::initializer_list<std::string_view> allowed, bool anyCase = false);

 private:
  const Json& need(const char* key);
  [[noreturn]] void invalid(const char* key, const std::string& why);
  template <class T>
  T read(const char* key);

  const InvokeMessage& m_;
};

}  // namespace vm

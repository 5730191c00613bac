#pragma once
// A ProcBackend that records every call and answers from a table.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/proc_control.h"

namespace vm::test {

struct Call {
  std::string what;  // "stop", "cont", "term", "bg", "normal"
  uint32_t pid;
  bool operator==(const Call&) const = default;
};

class FakeBackend : public ProcBackend {
 public:
  uint32_t pid = 4000;
  uint32_t uid = 501;
  std::map<uint32_t, CtlError> fails;  // pid -> answer
  std::vector<Call> calls;
  std::set<uint32_t> own;        // the program's by the system, beside `pid`
  std::set<uint32_t> ancestors;  // the program's ancestors up to its session leader

  uint32_t own_pid() override { return pid; }
  bool is_own(uint32_t p) override { return p == pid || own.count(p) > 0; }
  bool is_own_ancestor(uint32_t p) override { return ancestors.count(p) > 0; }
  uint32_t own_uid() override { return uid; }
  CtlError send_signal(uint32_t p, uint64_t, CtlSignal s) override {
    calls.push_back({s == CtlSignal::stop ? "stop" : s == CtlSignal::cont ? "cont" : "term", p});
    return answer(p);
  }
  CtlError set_background(uint32_t p, uint64_t, bool on) override {
    calls.push_back({on ? "bg" : "normal", p});
    return answer(p);
  }

 private:
  CtlError answer(uint32_t p) {
    auto it = fails.find(p);
    return it == fails.end() ? CtlError{} : it->second;
  }
};

}  // namespace vm::test

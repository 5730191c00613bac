#pragma once
// One running instance per user without a D-Bus session: a lock file plus a
// Unix socket in the user's runtime folder. A later launch hands its
// arguments to the running instance over the socket and ends.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/launch/handover.h"  // encode_launch, decode_launch, send_launch, socket_address

namespace vm {

struct InstanceClaim;

class InstanceGuard {
 public:
  ~InstanceGuard();
  // Starts answering launches on a thread of its own; `onLaunch` gets each
  // later launch's arguments on the main thread, from its main loop.
  void listen(std::function<void(std::vector<std::string>)> onLaunch);
  const std::string& socket_path() const { return sockPath_; }

 private:
  friend InstanceClaim claim_instance(const std::string&, const std::vector<std::string>&);
  int lockFd_ = -1;
  int listenFd_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
  // Main thread only: false once the guard is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::string sockPath_;
  void serve(const std::function<void(std::vector<std::string>)>& onLaunch);
};

struct InstanceClaim {
  enum Kind { Primary, Secondary, Unguarded } kind = Unguarded;
  std::unique_ptr<InstanceGuard> guard;  // Primary only
  std::string error;                     // why the guard is missing (Unguarded)
};

// Claims the instance lock in `dir` (created 0700 when missing). When
// another instance holds it, sends it `args` over the socket named by
// kInstanceSocket and reports Secondary.
InstanceClaim claim_instance(const std::string& dir, const std::vector<std::string>& args);

}  // namespace vm

#pragma once
// One IPC call from a page, as the shell hands it to the dispatcher after
// checking the invoke key and the window's allow-list.
#include <functional>
#include <memory>
#include <string>

#include "core/records/json_reader.h"

namespace vm {

// Sends exactly one reply; later calls are ignored. A responder dropped
// without a reply answers the page with an error so no call hangs.
class Responder {
 public:
  using Fn = std::function<void(bool ok, std::string body)>;
  Responder() = default;
  explicit Responder(Fn fn);
  // ok: body is JSON text; error: body is the error text shown to the page
  // (a NUL in it is sent as U+FFFD, so the page sees all of it).
  void ok(std::string json) const;
  void error(std::string text) const;
  bool replied() const;

 private:
  struct Once;
  std::shared_ptr<Once> once_;
};

struct InvokeMessage {
  std::string cmd;
  Json args;                  // the argument object (null when none was sent)
  bool bytesPayload = false;  // the page sent raw bytes instead of an object
  std::string rawArgs;        // the argument JSON text as sent (for repeated-key checks)
  std::string label;          // the calling window
  Responder respond;
};

}  // namespace vm

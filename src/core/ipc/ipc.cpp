#include "core/ipc/ipc.h"

#include <atomic>

namespace vm {

struct Responder::Once {
  Fn fn;
  std::atomic<bool> done{false};
  ~Once() {
    if (!done.exchange(true) && fn) fn(false, "no reply");
  }
};

Responder::Responder(Fn fn) : once_(std::make_shared<Once>()) { once_->fn = std::move(fn); }

void Responder::ok(std::string json) const {
  if (once_ && !once_->done.exchange(true)) once_->fn(true, std::move(json));
}

void Responder::error(std::string text) const {
  if (!once_ || once_->done.exchange(true)) return;
  // The page receives the text as a C string: a NUL would cut it short.
  if (text.find('\0') != std::string::npos) {
    std::string whole;
    for (char c : text) {
      if (c == '\0') whole += "\xEF\xBF\xBD";  // U+FFFD
      else whole += c;
    }
    text = std::move(whole);
  }
  once_->fn(false, std::move(text));
}

bool Responder::replied() const { return once_ && once_->done.load(); }

}  // namespace vm

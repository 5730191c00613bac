#pragma once
// The page-to-core call path, free of GTK so it can be tested without a
// display: checks the per-launch invoke key and the calling window's
// allow-list, then hands the call to the shell's own commands
// ("plugin:<group>|<name>") or to the program's command handler.
#include <functional>
#include <string>
#include <string_view>

#include "core/ipc/ipc.h"
#include "shell/app_config.h"

namespace vm {

// 32 bytes from the kernel's CSPRNG as 64 hex digits.
std::string make_invoke_key();

// Equal texts, in time independent of where they differ.
bool same_secret(std::string_view a, std::string_view b);

class Bridge {
 public:
  // Handles a shell command ("group:name" of "plugin:group|name"); false when
  // there is no such command.
  using ShellCommands = std::function<bool(const std::string& name, InvokeMessage& msg)>;
  using AppCommands = std::function<bool(InvokeMessage& msg)>;

  Bridge(const AppConfig& cfg, std::string key) : cfg_(cfg), key_(std::move(key)) {}

  void set_shell_commands(ShellCommands fn) { shell_ = std::move(fn); }
  void set_app_commands(AppCommands fn) { app_ = std::move(fn); }
  const std::string& key() const { return key_; }

  // One message posted by the page in window `label`: the JSON object
  // {cmd, args, key} (with "bytes": true when args is a raw byte payload).
  // `appDocument` tells whether the posting document came from the app's own
  // scheme. Exactly one reply goes through `respond`, now or later.
  void handle(std::string_view label, bool appDocument, std::string_view messageJson, Responder respond) const;

 private:
  const AppConfig& cfg_;
  std::string key_;
  ShellCommands shell_;
  AppCommands app_;
};

// Helpers for the scripts the shell runs in pages.
std::string js_string(std::string_view text);  // a JS string literal
bool valid_event_name(std::string_view name);
// The function body that delivers one event to a page. The event name and the
// payload (JSON text) reach it as the arguments `e` and `p`, never as source
// text: the page neither re-parses a large literal nor can a payload change
// what runs.
inline constexpr std::string_view kDispatchBody = "window.__VELMORA__&&window.__VELMORA__._dispatch(e,p)";

}  // namespace vm

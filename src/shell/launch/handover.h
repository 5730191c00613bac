#pragma once
// The client side of the single-instance channel (see shell/single_instance.h),
// built on the C library alone: the small `velmora` launcher asks a running
// instance to show itself before any GTK or WebKit library is loaded, and
// starts the full program only when none answers.
#include <sys/un.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {

// The application's reverse-DNS identifier: names the data and runtime
// folders, the autostart entry and the notifying application.
inline constexpr const char* kBundleId = "com.velmora.monitor";

// The wire form of a launch: arguments separated by NUL bytes.
std::string encode_launch(const std::vector<std::string>& args);
std::vector<std::string> decode_launch(const std::string& data);

// The folder of the instance lock and socket: <runtime dir>/<bundle id>, the
// runtime dir named the way GLib names it ($XDG_RUNTIME_DIR, else the cache
// folder: $XDG_CACHE_HOME, else <home>/.cache, the home being $HOME, else
// `accountHome`). Empty when none is named. The launcher and the full
// program both ask this one function, so they always meet at one socket.
using EnvLookup = std::function<const char*(const char*)>;
std::string instance_dir(const EnvLookup& env, const std::function<std::string()>& accountHome);
// The same with this process's environment and its account's home folder.
std::string instance_dir();
// The home folder the user database gives this process's user; empty when
// it has none.
std::string account_home();
inline constexpr const char* kInstanceSocket = "instance.sock";

// The address of the local socket at `path`; false when the path is empty
// or too long for one.
bool socket_address(const std::string& path, sockaddr_un& addr);
enum class Handover {
  Shown,       // a running instance took the launch and acknowledged it
  NoInstance,  // nothing listens on the socket (or there is none)
  Failed,      // an instance took the connection but did not acknowledge
};

// One attempt: connects, sends `args`, waits up to `ackMs` for the
// acknowledgement. Never waits for an instance that is still starting.
Handover hand_over(const std::string& sockPath, const std::vector<std::string>& args, int ackMs = 3000);

// hand_over, tried for a few seconds while a running instance may still be
// starting (it holds the lock but does not listen yet). True when shown.
bool send_launch(const std::string& sockPath, const std::vector<std::string>& args);

// The full program the launcher starts: <dir>/libexec/velmora beside the
// launcher <dir>/velmora.
std::string program_beside(const std::string& launcher);
// What the desktop should start for `program` (the login item): the launcher
// when `program` is the full program beside one, else `program` itself.
std::string launcher_for(const std::string& program);

}  // namespace vm

#pragma once
// System notifications through libnotify. Every libnotify call runs on one
// thread of the notifier's own with its own main context, so responses arrive
// without the GTK main loop; callers wait on that thread, never on the main
// thread.
#include <string>

#include "platform/shell.h"

namespace vm {

// appName: shown by the notification server; desktopEntry: the bundle id.
void notifier_start(const std::string& appName, const std::string& desktopEntry);
NotifyResponse notifier_send(const std::string& title, const std::string& body, bool wait);

}  // namespace vm

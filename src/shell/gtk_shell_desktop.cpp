// Notifications, the login item and the exit of the GTK shell.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/config_dirs.h"
#include "platform/system.h"
#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/notifier.h"
#include "shell/shell_util.h"

namespace vm {

// ---- notifications, login item, exit

NotifyResponse GtkShell::notify(const std::string& title, const std::string& body, bool wait) {
  return notifier_send(title, body, wait);
}

namespace {
// The folder the startup page lists, so the program's own item shows there.
// Empty when no config folder is known.
std::string autostart_path(const std::string& id) {
  std::string dir = user_autostart_dir();
  return dir.empty() ? dir : dir + "/" + id + ".desktop";
}
}  // namespace

Result<bool> GtkShell::autostart_enabled() {
  std::string path = autostart_path(opts_.config.identifier);
  if (path.empty()) return false;
  gchar* text = nullptr;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, &error)) {
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string msg = error->message;
    g_error_free(error);
    if (missing) return false;
    return err(msg);
  }
  bool hidden = std::string(text).find("\nHidden=true") != std::string::npos;
  g_free(text);
  return !hidden;
}

Status GtkShell::set_autostart(bool enabled) {
  std::string path = autostart_path(opts_.config.identifier);
  if (path.empty()) return err(os_error_text(ENOENT));
  if (!enabled) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
    return {};
  }
  std::string dir = user_autostart_dir();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return err(os_error_text(errno));
  std::string content = autostart_entry(opts_.config.productName, opts_.program);
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), content.c_str(), static_cast<gssize>(content.size()), &error)) {
    std::string msg = error->message;
    g_error_free(error);
    return err(msg);
  }
  return {};
}

void GtkShell::exit(int code) {
  // Nothing is written at exit; every file is saved when its data changes.
  invoke_on_main([code] {
    end_running_tools();
    fflush(nullptr);
    _exit(code);
  });
}

}  // namespace vm

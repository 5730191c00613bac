#pragma once
// What the GTK shell's source files share: the window and tray records.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <vector>

#include "shell/gtk_shell.h"

namespace vm {

struct GtkShell::Win {
  GtkShell* shell = nullptr;
  WindowConfig cfg;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  int lastX = INT32_MIN, lastY = INT32_MIN, lastW = -1, lastH = -1;
  bool placed = false;  // has a place of its own (moved or shown before)
};

struct GtkShell::Tray {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  int flip = 0;  // which of the two image names is current
};

// A GTK menu whose items report their ids to the shell's menu handler.
GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkShell* shell);

}  // namespace vm

#pragma once
// The application configuration: identity, the windows the shell creates at
// start and what the page may call. It is embedded in the program when it is
// built (config/app.json) and read once at start.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/result.h"

namespace vm {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;                 // the document it loads; the app's page when not given
  int width = 800, height = 600;    // logical pixels
  int minWidth = 0, minHeight = 0;  // 0: no minimum
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool allWorkspaces = false;
  bool skipTaskbar = false;
  bool shadow = true;
  bool focus = true;  // takes the keyboard focus when shown
  bool acceptFirstMouse = false;
  bool visible = false;
};

struct AppConfig {
  std::string productName;
  std::string version;
  std::string identifier;
  std::string page;  // the document a window without its own loads, and "/"
  std::vector<WindowConfig> windows;
  // Windows whose page may call anything at all; others are refused.
  std::set<std::string> permittedWindows;
  bool appCommands = false;            // the program's own commands
  std::set<std::string> allowedShell;  // "group:name" of the shell's commands
};

Result<AppConfig> parse_app_config(std::string_view jsonText);

const WindowConfig* find_window(const AppConfig& c, std::string_view label);

}  // namespace vm

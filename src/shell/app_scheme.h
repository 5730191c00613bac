#pragma once
// The app's own URI scheme, serving the embedded web UI, and the guards that
// keep every view on it.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_config.h"

namespace vm {

// Registers the scheme on the context, secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* ctx, const AppConfig* cfg);
// The address a window loads: its own page, or the app's page when the
// program embeds none by that name (a build with the placeholder page).
std::string window_page_uri(const AppConfig& cfg, const WindowConfig& w);
// Navigation stays on the app's pages; no new windows, no reload or
// inspector menu; a crashed page is reloaded.
void guard_web_view(WebKitWebView* view);

}  // namespace vm

#pragma once
// The app's own URI scheme, serving the embedded web UI, and the guards that
// keep every view on it.
#include <webkit2/webkit2.h>

#include "shell/app_config.h"

namespace vm {

// Registers the scheme on the context, secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* ctx, const AppConfig* cfg);
// Navigation stays on the app's pages; no new windows, no reload or
// inspector menu; a crashed page is reloaded.
void guard_web_view(WebKitWebView* view);

}  // namespace vm

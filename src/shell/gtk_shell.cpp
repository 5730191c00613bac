// Construction of the GTK shell: the web context, one web view and one
// top-level window per configured window, created hidden.
#include "shell/gtk_shell.h"

#include <fmt/format.h>

#include <optional>

#include "shell/app_scheme.h"
#include "shell/gtk_shell_internal.h"
#include "shell/notifier.h"
#include "shell/shell_util.h"
#include "shell/software_gl.h"
#include "shell/web_process_heap.h"
#include "shell/x_pointer.h"

namespace vm {
namespace {

constexpr double kWebMemoryCheckSeconds = 300;

std::string resource_text(const char* path) {
  GBytes* b = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!b) return {};
  gsize n = 0;
  const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string out(d, n);
  g_bytes_unref(b);
  return out;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer p) {
  auto* main = static_cast<GtkShell::Win*>(p);
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  static_cast<GtkShell*>(p)->on_automation_started(session);
}

void on_monitors_changed(GdkScreen*, gpointer p) { static_cast<GtkShell*>(p)->refresh_monitors(); }

// The default window icon: a rounded square in the accent colour.
void set_default_icon() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  const double r = 7, x = 1, y = 1, w = 30, h = 30;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0x3b / 255.0, 0x82 / 255.0, 0xf6 / 255.0);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
  cairo_surface_destroy(surface);
  if (icon) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
}

// The one web context of all views, with its data and cache folders and the
// app scheme; WebDriver may attach to it in automation runs.
WebKitWebContext* new_web_context(ShellOptions& opts, GtkShell* shell) {
  std::string webData = opts.dataDir + "/webview";
  std::string webCache = std::string(g_get_user_cache_dir()) + "/" + opts.config.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", webData.c_str(),
                                                                   "base-cache-directory", webCache.c_str(), nullptr);
  // The web process measures its own memory at every check by reading all of
  // /proc/self/smaps, a few milliseconds each time; every 30 s (WebKit's
  // default) that was a fair part of what the hidden ball costs. Every five
  // minutes still catches a page that grows past its limits.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebMemoryCheckSeconds);
  auto* ctx = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(ctx, &opts.config);
  if (opts.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), shell);
  }
  return ctx;
}

WebKitSettings* new_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);
  return settings;
}

// A content manager that injects the page bridge, bound to the window's label
// and the invoke key, into the app's own pages only.
WebKitUserContentManager* new_content_manager(const std::string& bridgeJs, const std::string& label,
                                              const std::string& key) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = bridgeJs + "(" + js_string(label) + "," + js_string(key) + ");";
  const char* allow[] = {"velmora://app/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  return ucm;
}

// The first view owns the web process; the others are related to it and
// share that process (and the automation flag).
WebKitWebView* new_web_view(WebKitWebContext* ctx, WebKitWebView* first, WebKitUserContentManager* ucm,
                            WebKitSettings* settings, bool automation) {
  GObject* view;
  if (!first) {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings",
                                 settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  } else {
    view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", ucm, "settings",
                                 settings, nullptr));
  }
  return WEBKIT_WEB_VIEW(view);
}

void apply_size_config(GtkWindow* win, WebKitWebView* view, const WindowConfig& c) {
  gtk_window_set_default_size(win, c.width, c.height);
  if (c.resizable) {
    if (c.minWidth > 0 || c.minHeight > 0) {
      GdkGeometry g{};
      g.min_width = c.minWidth;
      g.min_height = c.minHeight;
      gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view), c.width, c.height);
    pin_window_size(win, c.width, c.height);
  }
  // A non-resizable GTK window takes the web view's natural size, which is the
  // page's laid-out size: it grows with the page but never shrinks again. So
  // every window stays resizable for GTK and fixed ones are pinned by hints.
  gtk_window_set_resizable(win, TRUE);
}

void apply_behaviour_config(GtkWindow* win, const WindowConfig& c) {
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_keep_above(win, c.alwaysOnTop);
  if (c.allWorkspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, c.skipTaskbar);
  gtk_window_set_skip_pager_hint(win, c.skipTaskbar);
  gtk_window_set_accept_focus(win, c.focus);
  gtk_window_set_focus_on_map(win, c.focus);
  if (!c.decorations && !c.focus) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
}

void apply_transparency(GtkWidget* win, WebKitWebView* view) {
  GdkScreen* screen = gdk_screen_get_default();
  GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
  if (rgba) gtk_widget_set_visual(win, rgba);
  gtk_widget_set_app_paintable(win, TRUE);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  // Nothing paints a see-through window's background: cleared before every
  // draw, old rows under the panel card or a larger ring after the ball
  // shrank would stay on screen.
  g_signal_connect(win, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_save(cr);
                     cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                     cairo_paint(cr);
                     cairo_restore(cr);
                     return FALSE;  // the view draws on top
                   }),
                   nullptr);
}

// The top-level window around a view, configured but not shown.
GtkWidget* new_window(const WindowConfig& c, WebKitWebView* view) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), c.title.c_str());
  apply_size_config(GTK_WINDOW(win), view, c);
  apply_behaviour_config(GTK_WINDOW(win), c);
  if (c.transparent) apply_transparency(win, view);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return win;
}

}  // namespace

void pin_window_size(GtkWindow* win, int width, int height) {
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(win, nullptr, &g, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

GtkShell::GtkShell(ShellOptions opts) : opts_(std::move(opts)) {
  bridge_ = std::make_unique<Bridge>(opts_.config, make_invoke_key());
  bridge_->set_shell_commands([this](const std::string& name, InvokeMessage& m) { return shell_command(name, m); });
  bridge_->set_app_commands([this](InvokeMessage& m) {
    std::function<bool(InvokeMessage&)> fn;
    {
      std::lock_guard lock(handlerMu_);
      fn = onInvoke_;
    }
    return fn ? fn(m) : false;
  });
}

GtkShell::~GtkShell() {
  if (releaseTimer_) g_source_remove(releaseTimer_);
  for (auto& [label, w] : wins_) {
    if (w->warmTimer) g_source_remove(w->warmTimer);
    if (w->lastPress) gdk_event_free(w->lastPress);
  }
}

Status GtkShell::create_windows() {
  set_default_icon();

  WebKitWebContext* ctx = new_web_context(opts_, this);
  context_ = ctx;
  std::string bridgeJs = resource_text("/app/velmora/bridge.js");
  if (bridgeJs.empty()) return err("the page bridge is missing from the program");

  WebKitSettings* settings = new_web_settings();
  WebKitWebView* first = nullptr;
  // The first web view starts the network process and the first page load
  // the web process: both take these from the environment as they start.
  std::optional<WebProcessGl> gl(std::in_place, opts_.webEglVendor);
  std::optional<WebProcessHeap> heap(std::in_place);
  for (const WindowConfig& c : opts_.config.windows) {
    auto w = std::make_unique<Win>();
    w->shell = this;
    w->cfg = c;
    w->ucm = new_content_manager(bridgeJs, c.label, bridge_->key());
    connect_message_handler(*w);
    w->view = new_web_view(ctx, first, w->ucm, settings, opts_.automation);
    if (!first) first = w->view;
    guard_web_view(w->view);
    w->window = new_window(c, w->view);
    connect_window_signals(*w);
    // Realised while hidden so positions and sizes can be set and read.
    gtk_widget_realize(w->window);
    seed_cache(c, gtk_widget_get_scale_factor(w->window));
    if (c.focus) start_warming(*w);
    webkit_web_view_load_uri(w->view, window_page_uri(opts_.config, c).c_str());
    wins_.emplace(c.label, std::move(w));
  }
  gl.reset();
  heap.reset();
  g_object_unref(settings);
  // Started hidden: what loading the pages left behind goes back too.
  windows_changed();

  watch_monitors();
  watch_icon_theme();
  notifier_start(opts_.config.productName, opts_.config.identifier);
  return {};
}

// The page of a window that opens on demand would meet its first layout,
// fonts, images and paint only when the user opens it: it draws them once in
// an offscreen window of the same size while the program starts hidden.
void GtkShell::start_warming(Win& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(w.window), view);
  w.warmWindow = gtk_offscreen_window_new();
  if (w.cfg.resizable) gtk_widget_set_size_request(view, w.cfg.width, w.cfg.height);
  gtk_container_add(GTK_CONTAINER(w.warmWindow), view);
  g_object_unref(view);
  gtk_widget_show(w.warmWindow);
  end_warming_in(w, false);  // a page that never says it is ready
}

void GtkShell::finish_warming(Win& w) {
  if (w.warmTimer) g_source_remove(w.warmTimer);
  w.warmTimer = 0;
  if (!w.warmWindow) return;
  GtkWidget* view = GTK_WIDGET(w.view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(w.warmWindow), view);
  if (w.cfg.resizable) gtk_widget_set_size_request(view, -1, -1);
  gtk_container_add(GTK_CONTAINER(w.window), view);
  g_object_unref(view);
  gtk_widget_destroy(w.warmWindow);
  w.warmWindow = nullptr;
  windows_changed();  // the drawing's leftovers go back too
}

void GtkShell::seed_cache(const WindowConfig& c, int scale) {
  std::lock_guard lock(cacheMu_);
  Cache& k = cache_[c.label];
  k.scale = scale;
  k.rect = Rect{0, 0, static_cast<int32_t>(c.width * k.scale), static_cast<int32_t>(c.height * k.scale)};
  k.visible = false;
}

// The theme's name is GTK's to read on the main thread; the icon workers
// look icons up in a theme object of their own, by this name.
void GtkShell::watch_icon_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  auto read = +[](GtkSettings* s, GParamSpec*, gpointer self) {
    gchar* name = nullptr;
    g_object_get(s, "gtk-icon-theme-name", &name, nullptr);
    auto* shell = static_cast<GtkShell*>(self);
    std::lock_guard lock(shell->themeMu_);
    shell->iconTheme_ = name ? name : "";
    g_free(name);
  };
  read(settings, nullptr, this);
  g_signal_connect(settings, "notify::gtk-icon-theme-name", G_CALLBACK(read), this);
}

std::string GtkShell::icon_theme_name() {
  std::lock_guard lock(themeMu_);
  return iconTheme_;
}

void GtkShell::watch_monitors() {
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
  }
  refresh_monitors();
  // Work areas change without a GDK signal when panels come and go; on X
  // the window manager republishes them on the root window, so we listen
  // there instead of asking the X server every few seconds.
  if (watch_x_workareas(
          +[](void* p) { static_cast<GtkShell*>(p)->refresh_monitors(); }, this))
    return;
  g_timeout_add_seconds(
      2,
      +[](gpointer p) -> gboolean {
        static_cast<GtkShell*>(p)->refresh_monitors();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void GtkShell::set_hooks(const ShellHooks& hooks) {
  std::lock_guard lock(handlerMu_);
  onInvoke_ = hooks.onInvoke;
}

void GtkShell::on_automation_started(void* s) {
  auto* session = static_cast<WebKitAutomationSession*>(s);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, opts_.config.productName.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  Win* main = win("main");
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), main);
}

GtkShell::Win* GtkShell::win(std::string_view label) {
  auto it = wins_.find(label);
  return it == wins_.end() ? nullptr : it->second.get();
}

}  // namespace vm

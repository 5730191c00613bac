#include "shell/gtk_shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "core/records/json_reader.h"
#include "shell/app_scheme.h"
#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/notifier.h"
#include "shell/shell_util.h"
#include "shell/x_pointer.h"

namespace vm {
namespace {

std::string resource_text(const char* path) {
  GBytes* b = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!b) return {};
  gsize n = 0;
  const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
  std::string out(d, n);
  g_bytes_unref(b);
  return out;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_focus(*w, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_focus(*w, false);
  return FALSE;
}

gboolean on_configure_event(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_configure(*w);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  return w->shell->on_close_request(*w) ? TRUE : FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";
  g_free(json);
  w->shell->on_message(*w, text, reply, jsc_value_get_context(value));
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer p) {
  auto* main = static_cast<GtkShell::Win*>(p);
  return main ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  static_cast<GtkShell*>(p)->on_automation_started(session);
}

void on_monitors_changed(GdkScreen*, gpointer p) { static_cast<GtkShell*>(p)->refresh_monitors(); }

void on_scale_changed(GObject*, GParamSpec*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_configure(*w);
}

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

bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

}  // namespace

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

GtkShell::~GtkShell() = default;

Status GtkShell::create_windows() {
  set_default_icon();
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);

  std::string webData = opts_.dataDir + "/webview";
  std::string webCache = std::string(g_get_user_cache_dir()) + "/" + opts_.config.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", webData.c_str(), "base-cache-directory", webCache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  context_ = ctx;
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(ctx, &opts_.config);
  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(vm::on_automation_started), this);
  }

  std::string bridgeJs = resource_text("/app/velmora/bridge.js");
  if (bridgeJs.empty()) return err("the page bridge is missing from the program");

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);

  GdkScreen* screen = gdk_screen_get_default();
  GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
  WebKitWebView* first = nullptr;
  std::string pageUri = std::string(kAppOrigin) + "/" + opts_.config.page;
  for (const WindowConfig& c : opts_.config.windows) {
    auto w = std::make_unique<Win>();
    w->shell = this;
    w->cfg = c;
    w->ucm = webkit_user_content_manager_new();
    std::string script = bridgeJs + "(" + js_string(c.label) + "," + js_string(bridge_->key()) + ");";
    const char* allow[] = {"velmora://app/*", nullptr};
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->ucm, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "velmora", nullptr);
    g_signal_connect(w->ucm, "script-message-with-reply-received::velmora", G_CALLBACK(on_script_message), w.get());

    GObject* view;
    if (!first) {
      view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", w->ucm,
                                   "settings", settings, "is-controlled-by-automation", opts_.automation ? TRUE : FALSE,
                                   nullptr));
    } else {
      // Related views share one web process (and the automation flag).
      view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", w->ucm,
                                   "settings", settings, nullptr));
    }
    w->view = WEBKIT_WEB_VIEW(view);
    if (!first) first = w->view;
    guard_web_view(w->view);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    gtk_window_set_title(GTK_WINDOW(win), c.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), c.width, c.height);
    if (c.minWidth > 0 || c.minHeight > 0) {
      GdkGeometry g{};
      g.min_width = c.minWidth;
      g.min_height = c.minHeight;
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (!c.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), c.width, c.height);
    gtk_window_set_resizable(GTK_WINDOW(win), c.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), c.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), c.alwaysOnTop);
    if (c.allWorkspaces) gtk_window_stick(GTK_WINDOW(win));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), c.skipTaskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), c.skipTaskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(win), c.focus);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), c.focus);
    if (!c.decorations && !c.focus) gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_UTILITY);
    if (c.transparent) {
      if (rgba) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure_event), w.get());
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_changed), w.get());
    // Realised while hidden so positions and sizes can be set and read.
    gtk_widget_realize(win);

    {
      std::lock_guard lock(cacheMu_);
      Cache& k = cache_[c.label];
      k.scale = gtk_widget_get_scale_factor(win);
      k.rect = Rect{0, 0, static_cast<int32_t>(c.width * k.scale), static_cast<int32_t>(c.height * k.scale)};
      k.visible = false;
    }
    webkit_web_view_load_uri(w->view, pageUri.c_str());
    wins_.emplace(c.label, std::move(w));
  }
  g_object_unref(settings);

  if (screen) {
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
  }
  refresh_monitors();
  // Work areas change without a signal when panels come and go.
  g_timeout_add_seconds(2, +[](gpointer p) -> gboolean {
    static_cast<GtkShell*>(p)->refresh_monitors();
    return G_SOURCE_CONTINUE;
  }, this);
  notifier_start(opts_.config.productName, opts_.config.identifier);
  return {};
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

// ---- events

void GtkShell::emit_script(Win& w, const std::string& script) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_app_uri(uri)) return;
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::emit_all(std::string_view event, std::string payload) {
  if (!valid_event_name(event)) return;
  invoke_on_main([this, script = event_script(event, payload)] {
    for (auto& [label, w] : wins_) emit_script(*w, script);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload) {
  if (!valid_event_name(event) || !wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label), script = event_script(event, payload)] {
    if (Win* w = win(l)) emit_script(*w, script);
  });
}

void GtkShell::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

// ---- window signals

void GtkShell::on_focus(Win& w, bool in) {
  {
    std::lock_guard lock(cacheMu_);
    cache_[w.cfg.label].focused = in;
  }
  emit_script(w, event_script("velmora://focus", in ? "true" : "false"));
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (fn) fn(w.cfg.label, in ? WindowEvent::FocusGained : WindowEvent::FocusLost);
}

void GtkShell::on_configure(Win& w) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  if (!gw) return;
  int scale = gdk_window_get_scale_factor(gw);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gw, &frame);
  Rect r{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
  {
    std::lock_guard lock(cacheMu_);
    Cache& k = cache_[w.cfg.label];
    k.rect = r;
    k.scale = scale;
  }
  if (gtk_widget_get_mapped(w.window)) w.placed = true;
  bool moved = r.x != w.lastX || r.y != w.lastY;
  bool resized = r.w != w.lastW || r.h != w.lastH;
  w.lastX = r.x, w.lastY = r.y, w.lastW = r.w, w.lastH = r.h;
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (moved) {
    emit_script(w, event_script("velmora://moved", fmt::format("{{\"x\":{},\"y\":{}}}", r.x, r.y)));
    if (fn) fn(w.cfg.label, WindowEvent::Moved);
  }
  if (resized && fn) fn(w.cfg.label, WindowEvent::Resized);
}

bool GtkShell::on_close_request(Win& w) {
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  // Windows live for the whole run: a close request never destroys one. The
  // handler decides for the main window and the ball; the panel just hides.
  if (fn) fn(w.cfg.label, WindowEvent::CloseRequested);
  if (!fn || w.cfg.label == "panel") hide(w.cfg.label);
  return true;
}

// ---- IPC

void GtkShell::on_message(Win& w, const std::string& json, void* r, void* c) {
  auto* reply = webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(r));
  auto* ctx = JSC_CONTEXT(g_object_ref(static_cast<JSCContext*>(c)));
  Responder respond([reply, ctx](bool ok, std::string body) {
    invoke_on_main([reply, ctx, ok, body = std::move(body)] {
      if (ok) {
        JSCValue* v = jsc_value_new_string(ctx, body.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, body.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  const char* uri = webkit_web_view_get_uri(w.view);
  bridge_->handle(w.cfg.label, uri && is_app_uri(uri), json, std::move(respond));
}

bool GtkShell::shell_command(const std::string& name, InvokeMessage& m) {
  const Json& a = m.args;
  auto num = [&](const char* key, double& out) {
    if (!a.is_object() || !a.contains(key) || !a[key].is_number()) return false;
    out = a[key].get<double>();
    return std::isfinite(out);
  };
  auto str = [&](const char* key, std::string& out) {
    if (!a.is_object() || !a.contains(key) || !a[key].is_string()) return false;
    out = a[key].get<std::string>();
    return true;
  };
  auto badArgs = [&] { m.respond.error(fmt::format("invalid args for command {}", m.cmd)); };
  Win* w = win(m.label);

  if (name == "event:emit" || name == "event:emit_to") {
    std::string event, target;
    if (!str("event", event) || (name == "event:emit_to" && !str("target", target))) return badArgs(), true;
    if (!valid_event_name(event)) {
      m.respond.error(fmt::format("invalid event name {}", event));
      return true;
    }
    std::string payload = a.contains("payload") ? a["payload"].dump() : "null";
    if (name == "event:emit") emit_all(event, payload);
    else emit_to(target, event, payload);
    m.respond.ok("null");
    return true;
  }
  if (name == "window:set_size") {
    double width = 0, height = 0;
    if (!w || !num("width", width) || !num("height", height) || width < 1 || height < 1 || width > 20000 ||
        height > 20000)
      return badArgs(), true;
    double scale = scale_factor(m.label);
    Status st = set_size(m.label, static_cast<int32_t>(std::lround(width * scale)),
                         static_cast<int32_t>(std::lround(height * scale)));
    st ? m.respond.ok("null") : m.respond.error(st.error());
    return true;
  }
  if (name == "window:start_dragging") {
    if (!w) return badArgs(), true;
    GdkWindow* gw = gtk_widget_get_window(w->window);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer || !gtk_widget_get_visible(w->window)) {
      m.respond.error("the window is not shown");
      return true;
    }
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
    m.respond.ok("null");
    return true;
  }
  if (name == "window:show" || name == "window:hide") {
    if (!w) return badArgs(), true;
    name == "window:show" ? show(m.label) : hide(m.label);
    m.respond.ok("null");
    return true;
  }
  if (name == "window:is_visible") {
    m.respond.ok(is_visible(m.label) ? "true" : "false");
    return true;
  }
  if (name == "window:scale_factor") {
    m.respond.ok(fmt::format("{}", scale_factor(m.label)));
    return true;
  }
  if (name == "window:outer_position" || name == "window:inner_size") {
    auto r = outer_rect(m.label);
    if (!r) return badArgs(), true;
    if (name == "window:outer_position") {
      m.respond.ok(fmt::format("{{\"x\":{},\"y\":{}}}", r->x, r->y));
    } else {
      int iw = w ? gtk_widget_get_allocated_width(GTK_WIDGET(w->view)) : 0;
      int ih = w ? gtk_widget_get_allocated_height(GTK_WIDGET(w->view)) : 0;
      double s = scale_factor(m.label);
      m.respond.ok(fmt::format("{{\"width\":{},\"height\":{}}}", std::lround(iw * s), std::lround(ih * s)));
    }
    return true;
  }
  if (name == "autostart:is_enabled") {
    auto r = autostart_enabled();
    r ? m.respond.ok(*r ? "true" : "false") : m.respond.error(r.error());
    return true;
  }
  if (name == "autostart:enable" || name == "autostart:disable") {
    Status st = set_autostart(name == "autostart:enable");
    st ? m.respond.ok("null") : m.respond.error(st.error());
    return true;
  }
  return false;
}

// ---- windows

bool GtkShell::window_exists(std::string_view label) { return wins_.count(label) > 0; }

void GtkShell::show(std::string_view label) {
  if (!wins_.count(label)) return;
  {
    std::lock_guard lock(cacheMu_);
    cache_.find(label)->second.visible = true;
  }
  invoke_on_main([this, l = std::string(label)] {
    Win* w = win(l);
    if (w->cfg.focus) {
      gtk_window_present(GTK_WINDOW(w->window));
    } else {
      gtk_widget_show(w->window);
    }
    // GTK does not always honour a move made while hidden: put the window
    // where it was last placed or seen.
    if (w->placed) {
      std::optional<Rect> r = outer_rect(l);
      double scale = scale_factor(l);
      if (r)
        gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(std::lround(r->x / scale)),
                        static_cast<int>(std::lround(r->y / scale)));
    }
  });
}

void GtkShell::hide(std::string_view label) {
  if (!wins_.count(label)) return;
  {
    std::lock_guard lock(cacheMu_);
    cache_.find(label)->second.visible = false;
  }
  invoke_on_main([this, l = std::string(label)] {
    gtk_widget_hide(win(l)->window);
  });
}

void GtkShell::focus(std::string_view label) {
  if (!wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label)] {
    Win* w = win(l);
    if (gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::unminimize(std::string_view label) {
  if (!wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label)] { gtk_window_deiconify(GTK_WINDOW(win(l)->window)); });
}

bool GtkShell::is_visible(std::string_view label) {
  std::lock_guard lock(cacheMu_);
  auto it = cache_.find(label);
  return it != cache_.end() && it->second.visible;
}

std::optional<Rect> GtkShell::outer_rect(std::string_view label) {
  std::lock_guard lock(cacheMu_);
  auto it = cache_.find(label);
  if (it == cache_.end()) return std::nullopt;
  return it->second.rect;
}

double GtkShell::scale_factor(std::string_view label) {
  std::lock_guard lock(cacheMu_);
  auto it = cache_.find(label);
  return it == cache_.end() ? 2.0 : it->second.scale;
}

void GtkShell::set_cached_rect(const std::string& label, const Rect& r) {
  std::lock_guard lock(cacheMu_);
  cache_[label].rect = r;
}

Status GtkShell::set_position(std::string_view label, int32_t x, int32_t y) {
  if (!wins_.count(label)) return err(fmt::format("no window {}", label));
  double scale = scale_factor(label);
  {
    std::lock_guard lock(cacheMu_);
    Rect& r = cache_.find(label)->second.rect;
    r.x = x;
    r.y = y;
  }
  invoke_on_main([this, l = std::string(label), x, y, scale] {
    Win* w = win(l);
    w->placed = true;
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(std::lround(x / scale)),
                    static_cast<int>(std::lround(y / scale)));
  });
  return {};
}

Status GtkShell::set_size(std::string_view label, int32_t w, int32_t h) {
  if (!wins_.count(label)) return err(fmt::format("no window {}", label));
  if (w <= 0 || h <= 0) return err(fmt::format("invalid window size {}x{}", w, h));
  double scale = scale_factor(label);
  {
    std::lock_guard lock(cacheMu_);
    Rect& r = cache_.find(label)->second.rect;
    r.w = w;
    r.h = h;
  }
  invoke_on_main([this, l = std::string(label), w, h, scale] {
    Win* win_ = win(l);
    int lw = std::max(1, static_cast<int>(std::lround(w / scale)));
    int lh = std::max(1, static_cast<int>(std::lround(h / scale)));
    if (!win_->cfg.resizable) {
      // A fixed-size GTK window never shrinks below its default size, so the
      // default moves with every resize (the panel grows and shrinks).
      gtk_widget_set_size_request(GTK_WIDGET(win_->view), lw, lh);
      gtk_window_set_default_size(GTK_WINDOW(win_->window), lw, lh);
    }
    gtk_window_resize(GTK_WINDOW(win_->window), lw, lh);
  });
  return {};
}

void GtkShell::set_keep_on_all_workspaces(std::string_view label, bool on) {
  if (!wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label), on] {
    on ? gtk_window_stick(GTK_WINDOW(win(l)->window)) : gtk_window_unstick(GTK_WINDOW(win(l)->window));
  });
}

void GtkShell::bring_app_forward() {
  invoke_on_main([this] {
    Win* w = win("main");
    if (w && gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
  });
}

void GtkShell::set_activation_policy(bool regular) {
  // An accessory application has no taskbar entry for its main window.
  invoke_on_main([this, regular] {
    if (Win* w = win("main")) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), !regular);
  });
}

// ---- screens and pointer

void GtkShell::refresh_monitors() {
  std::vector<MonitorInfo> out;
  GdkDisplay* d = gdk_display_get_default();
  int n = d ? gdk_display_get_n_monitors(d) : 0;
  GdkMonitor* primary = d ? gdk_display_get_primary_monitor(d) : nullptr;
  int primaryIndex = -1;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (m == primary) primaryIndex = i;
    int s = gdk_monitor_get_scale_factor(m);
    GdkRectangle g{}, wa{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    out.push_back(MonitorInfo{Rect{g.x * s, g.y * s, g.width * s, g.height * s},
                              Rect{wa.x * s, wa.y * s, wa.width * s, wa.height * s}, static_cast<double>(s)});
  }
  std::lock_guard lock(cacheMu_);
  monitors_ = std::move(out);
  primary_ = primaryIndex;
}

std::optional<MonitorInfo> GtkShell::primary_monitor() {
  std::lock_guard lock(cacheMu_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_[primary_ >= 0 && size_t(primary_) < monitors_.size() ? size_t(primary_) : 0];
}

void GtkShell::center(std::string_view label) {
  std::optional<Rect> r = outer_rect(label);
  if (!r) return;
  std::optional<std::pair<int32_t, int32_t>> at;
  {
    std::lock_guard lock(cacheMu_);
    at = centred_position(*r, monitors_, primary_);
  }
  if (at) set_position(label, at->first, at->second);
}

std::vector<MonitorInfo> GtkShell::monitors() {
  std::lock_guard lock(cacheMu_);
  return monitors_;
}

std::optional<MonitorInfo> GtkShell::monitor_at(int32_t x, int32_t y) {
  std::lock_guard lock(cacheMu_);
  for (const auto& m : monitors_) {
    const Rect& f = m.frame;
    if (x >= f.x && y >= f.y && int64_t(x) < int64_t(f.x) + f.w && int64_t(y) < int64_t(f.y) + f.h) return m;
  }
  return std::nullopt;
}

std::optional<std::pair<int32_t, int32_t>> GtkShell::cursor_position() {
  PointerState p;
  if (!query_pointer(p)) return std::nullopt;
  return std::make_pair(p.x, p.y);
}

bool GtkShell::left_button_down() {
  PointerState p;
  return query_pointer(p) && p.left;
}

}  // namespace vm

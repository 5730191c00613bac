// The GTK shell's glue between GTK/WebKit and the program: window signals
// turned into window events, events sent to the pages, and page messages
// handed to the bridge (with the shell's own commands answered here).
#include <cmath>

#include <fmt/format.h>

#include "core/records/json_reader.h"
#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/shell_util.h"

namespace vm {
namespace {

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

// Moves between the window and the view inside it come as "inferior"
// crossings: only crossings of the window's own edge count.
gboolean on_crossing(GtkWidget*, GdkEventCrossing* ev, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  if (ev->detail != GDK_NOTIFY_INFERIOR) w->shell->on_pointer(*w, ev->type == GDK_ENTER_NOTIFY);
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->shell->on_configure(*w);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";
  g_free(json);
  w->shell->on_message(*w, text, reply, jsc_value_get_context(value));
  return TRUE;
}

}  // namespace

void connect_message_handler(GtkShell::Win& w) {
  webkit_user_content_manager_register_script_message_handler_with_reply(w.ucm, "velmora", nullptr);
  g_signal_connect(w.ucm, "script-message-with-reply-received::velmora", G_CALLBACK(on_script_message), &w);
}

void connect_window_signals(GtkShell::Win& w) {
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus_out), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure_event), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "notify::scale-factor", G_CALLBACK(on_scale_changed), &w);
  gtk_widget_add_events(w.window, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(w.window, "enter-notify-event", G_CALLBACK(on_crossing), &w);
  g_signal_connect(w.window, "leave-notify-event", G_CALLBACK(on_crossing), &w);
}

// ---- events

namespace {

// The arguments of the dispatch body, {"e": event, "p": payload}. A GVariant
// string must be UTF-8: the core's payloads are, a stray byte becomes U+FFFD.
GVariant* event_arguments(std::string_view event, std::string_view payload) {
  gchar* text = g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)
                    ? g_strndup(payload.data(), payload.size())
                    : g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size()));
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&b, "{sv}", "p", g_variant_new_take_string(text));
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

void call_dispatch(GtkShell::Win& w, GVariant* args) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_app_uri(uri)) return;
  webkit_web_view_call_async_javascript_function(w.view, kDispatchBody.data(),
                                                 static_cast<gssize>(kDispatchBody.size()), args, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace

void dispatch_event(GtkShell::Win& w, std::string_view event, std::string_view payload) {
  dispatch_event(std::vector<GtkShell::Win*>{&w}, event, payload);
}

void dispatch_event(const std::vector<GtkShell::Win*>& wins, std::string_view event, std::string_view payload) {
  if (wins.empty()) return;
  GVariant* args = event_arguments(event, payload);
  for (GtkShell::Win* w : wins) call_dispatch(*w, args);
  g_variant_unref(args);
}

void GtkShell::emit_all(std::string_view event, std::string payload) {
  if (!valid_event_name(event)) return;
  invoke_on_main([this, e = std::string(event), payload = std::move(payload)] {
    std::vector<Win*> all;
    for (auto& [label, w] : wins_) all.push_back(w.get());
    dispatch_event(all, e, payload);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload) {
  if (!valid_event_name(event) || !wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label), e = std::string(event), payload = std::move(payload)] {
    if (Win* w = win(l)) dispatch_event(*w, e, payload);
  });
}

void GtkShell::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

// ---- window signals

void GtkShell::on_focus(Win& w, bool in) {
  {
    std::lock_guard lock(cacheMu_);
    cache_[w.cfg.label].focused = in;
  }
  dispatch_event(w, "velmora://focus", in ? "true" : "false");
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (fn) fn(w.cfg.label, in ? WindowEvent::FocusGained : WindowEvent::FocusLost);
}

void GtkShell::on_pointer(Win& w, bool in) {
  w.pointerIn = in;
  std::function<void(const std::string&, WindowEvent)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = windowHandler_;
  }
  if (fn) fn(w.cfg.label, in ? WindowEvent::PointerEntered : WindowEvent::PointerLeft);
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
    dispatch_event(w, "velmora://moved", fmt::format("{{\"x\":{},\"y\":{}}}", r.x, r.y));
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
  if (name == "window:ready") {
    if (!w) return badArgs(), true;
    w->pageReady = true;
    reveal_if_waiting(*w);
    m.respond.ok("null");
    return true;
  }
  if (name == "window:refresh_pointer") {
    if (!w) return badArgs(), true;
    refresh_pointer(m.label);
    m.respond.ok("null");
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

}  // namespace vm

// The shell's own commands ("plugin:<family>|<name>" from the pages, after
// the bridge's checks): one row per command, looked up by name.
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/records/json_reader.h"
#include "shell/gtk_shell_internal.h"

namespace vm {
namespace {

// One call: its message, the calling window (null when its label names
// none) and readers of its arguments.
struct ShellCall {
  GtkShell& shell;
  InvokeMessage& m;
  // Null when the message's label names no window: the rows that act on a window answer bad_args
  // then, while the query rows ask the shell by label and let it decide.
  GtkShell::Win* w;

  // Fails when the arguments are not an object, the key is absent or its value is not a JSON
  // number; NaN and infinities also fail, so callers can range-check the result with plain
  // comparisons.
  bool num(const char* key, double& out) const {
    const Json& a = m.args;
    if (!a.is_object() || !a.contains(key) || !a[key].is_number()) return false;
    out = a[key].get<double>();
    return std::isfinite(out);
  }
  // Only a JSON string is accepted: a number under the key fails rather than being converted to
  // text.
  bool str(const char* key, std::string& out) const {
    const Json& a = m.args;
    if (!a.is_object() || !a.contains(key) || !a[key].is_string()) return false;
    out = a[key].get<std::string>();
    return true;
  }
  // Returns void so a row can stop with `return c.bad_args();` in one line.
  void bad_args() const { m.respond.error(fmt::format("invalid args for command {}", m.cmd)); }
  // A successful Status answers "null"; a failed one answers with its error text.
  void answer(const Status& st) const { st ? m.respond.ok("null") : m.respond.error(st.error()); }
};

// Plain function pointer: the table's lambdas capture nothing, so each converts to it.
struct ShellCommand {
  std::string_view name;
  void (*run)(ShellCall& c);
};

// "target" names the one window to reach; without it every window gets it.
void emit_event(ShellCall& c, bool toOne) {
  std::string event, target;
  // emit_to also needs a string "target"; a missing "payload" is sent as "null", any other payload
  // is re-serialised with dump().
  if (!c.str("event", event) || (toOne && !c.str("target", target))) return c.bad_args();
  if (!valid_event_name(event)) return c.m.respond.error(fmt::format("invalid event name {}", event));
  const Json& a = c.m.args;
  std::string payload = a.contains("payload") ? a["payload"].dump() : "null";
  if (toOne) c.shell.emit_to(target, event, payload);
  else c.shell.emit_all(event, payload);
  c.m.respond.ok("null");
}

// Searched front to back by shell_command, and the first row whose name matches runs, so a name
// listed twice would only ever reach its first row.
const ShellCommand kShellCommands[] = {
    {"event:emit", [](ShellCall& c) { emit_event(c, false); }},
    {"event:emit_to", [](ShellCall& c) { emit_event(c, true); }},
    {"window:set_size",
     [](ShellCall& c) {
       double width = 0, height = 0;
       // Sizes arrive in logical pixels, from 1 to 20000 inclusive, and are scaled by the window's
       // factor and rounded: 300.4 by 200 at scale 2 becomes 601 by 400.
       if (!c.w || !c.num("width", width) || !c.num("height", height) || width < 1 || height < 1 || width > 20000 ||
           height > 20000)
         return c.bad_args();
       const double scale = c.shell.scale_factor(c.m.label);
       c.answer(c.shell.set_size(c.m.label, static_cast<int32_t>(std::lround(width * scale)),
                                 static_cast<int32_t>(std::lround(height * scale))));
     }},
    {"window:ready",
     [](ShellCall& c) {
       if (!c.w) return c.bad_args();
       // Marked ready before reveal_if_waiting, which can then put a show that waited for this
       // page on the screen.
       c.w->pageReady = true;
       c.shell.reveal_if_waiting(*c.w);
       c.m.respond.ok("null");
     }},
    {"window:refresh_pointer",
     [](ShellCall& c) {
       if (!c.w) return c.bad_args();
       c.shell.refresh_pointer(c.m.label);
       c.m.respond.ok("null");
     }},
    {"window:start_dragging",
     [](ShellCall& c) {
       if (!c.w) return c.bad_args();
       GdkWindow* gw = gtk_widget_get_window(c.w->window);
       GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
       GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
       if (!gw || !pointer || !gtk_widget_get_visible(c.w->window)) return c.m.respond.error("the window is not shown");
       // From the press that began it: its place is where the window keeps
       // to the pointer, its time lets the grab (ours without a window
       // manager, the window manager's otherwise) take over the press.
       const GdkEvent* press = c.w->lastPress;
       if (press) release_to_view(*press);
       if (press && press->button.button == 1) {
         gtk_window_begin_move_drag(GTK_WINDOW(c.w->window), 1, static_cast<int>(std::lround(press->button.x_root)),
                                    static_cast<int>(std::lround(press->button.y_root)), press->button.time);
       } else {
         // Without a left-button press to start from, the pointer's current place and
         // GDK_CURRENT_TIME stand in for it.
         int x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         gtk_window_begin_move_drag(GTK_WINDOW(c.w->window), 1, x, y, GDK_CURRENT_TIME);
       }
       c.m.respond.ok("null");
     }},
    {"window:clear",
     [](ShellCall& c) {
       if (!c.w) return c.bad_args();
       clear_view(*c.w);
       c.m.respond.ok("null");
     }},
    {"window:show",
     [](ShellCall& c) {
       if (!c.w) return c.bad_args();
       c.shell.show(c.m.label);
       c.m.respond.ok("null");
     }},
    {"window:hide",
     [](ShellCall& c) {
       if (!c.w) return c.bad_args();
       c.shell.hide(c.m.label);
       c.m.respond.ok("null");
     }},
    {"window:is_visible", [](ShellCall& c) { c.m.respond.ok(c.shell.is_visible(c.m.label) ? "true" : "false"); }},
    {"window:scale_factor", [](ShellCall& c) { c.m.respond.ok(fmt::format("{}", c.shell.scale_factor(c.m.label))); }},
    {"window:outer_position",
     [](ShellCall& c) {
       const std::optional<Rect> r = c.shell.outer_rect(c.m.label);
       // No rectangle means the shell knows no window by this label.
       if (!r) return c.bad_args();
       c.m.respond.ok(fmt::format("{{\"x\":{},\"y\":{}}}", r->x, r->y));
     }},
    {"window:inner_size",
     [](ShellCall& c) {
       // outer_rect serves only as the existence check; the view's allocation, in logical pixels,
       // is scaled and rounded: 400 by 300 at scale 1.5 answers 600 by 450.
       if (!c.shell.outer_rect(c.m.label)) return c.bad_args();
       const int iw = c.w ? gtk_widget_get_allocated_width(GTK_WIDGET(c.w->view)) : 0;
       const int ih = c.w ? gtk_widget_get_allocated_height(GTK_WIDGET(c.w->view)) : 0;
       const double s = c.shell.scale_factor(c.m.label);
       c.m.respond.ok(fmt::format("{{\"width\":{},\"height\":{}}}", std::lround(iw * s), std::lround(ih * s)));
     }},
    {"autostart:is_enabled",
     [](ShellCall& c) {
       const Result<bool> r = c.shell.autostart_enabled();
       // A failed query passes its error text through unchanged.
       r ? c.m.respond.ok(*r ? "true" : "false") : c.m.respond.error(r.error());
     }},
    {"autostart:enable", [](ShellCall& c) { c.answer(c.shell.set_autostart(true)); }},
    {"autostart:disable", [](ShellCall& c) { c.answer(c.shell.set_autostart(false)); }},
};

}  // namespace

// True once a row matches, even when that row answered with an error; false only when no row has
// this name, and then the message is left unanswered here.
bool GtkShell::shell_command(const std::string& name, InvokeMessage& m) {
  for (const ShellCommand& cmd : kShellCommands) {
    if (cmd.name != name) continue;
    ShellCall call{*this, m, win(m.label)};
    cmd.run(call);
    return true;
  }
  return false;
}

}  // namespace vm

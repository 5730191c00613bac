// Window control of the GTK shell: showing, hiding, moving and sizing the
// windows, and the cached answers about windows, screens and the pointer.
#include <malloc.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/shell_util.h"
#include "shell/x_pointer.h"

namespace vm {

// ---- windows

bool GtkShell::window_exists(std::string_view label) { return wins_.count(label) > 0; }

namespace {

// How long the program is left with no window on the screen before it gives
// back memory: a window closed and opened again at once pays nothing.
constexpr guint kReleaseDelayS = 15;

gboolean on_release(gpointer p) {
  static_cast<GtkShell*>(p)->release_memory();
  return G_SOURCE_REMOVE;
}

// How long a page drawn in its offscreen window stays there after it said it
// is ready (its first figures and their paint), and at most.
constexpr guint kWarmMs = 1000;
constexpr guint kWarmMaxMs = 8000;

gboolean on_warm_over(gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->warmTimer = 0;
  w->shell->finish_warming(*w);
  return G_SOURCE_REMOVE;
}

gboolean on_page_wait_over(gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  w->pageWaitTimer = 0;
  w->shell->reveal_if_waiting(*w);
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::show(std::string_view label) {
  if (!wins_.count(label)) return;
  {
    std::lock_guard lock(cacheMu_);
    cache_.find(label)->second.visible = true;
  }
  invoke_on_main([this, l = std::string(label)] {
    Win* w = win(l);
    if (!w->pageReady) {
      w->showWaiting = true;
      if (!w->pageWaitTimer) w->pageWaitTimer = g_timeout_add(kPageWaitMs, on_page_wait_over, w);
      return;
    }
    reveal(*w);
  });
}

void GtkShell::end_warming_in(Win& w, bool ready) {
  if (!w.warmWindow) return;
  if (w.warmTimer) g_source_remove(w.warmTimer);
  w.warmTimer = g_timeout_add(ready ? kWarmMs : kWarmMaxMs, on_warm_over, &w);
}

void GtkShell::reveal_if_waiting(Win& w) {
  if (w.pageReady) end_warming_in(w, true);
  if (!w.showWaiting) return;
  w.showWaiting = false;
  reveal(w);
  if (w.focusWaiting) gtk_window_present(GTK_WINDOW(w.window));
  w.focusWaiting = false;
}

// With no window on the screen but the ball, the free heap memory this
// process kept from building the pages' figures (large answers, each thread's
// allocator arena) goes back to the system. Done once per quiet spell, not on
// a timer, so a hidden program stays idle.
void GtkShell::windows_changed() {
  if (releaseTimer_) g_source_remove(releaseTimer_);
  releaseTimer_ = 0;
  for (const auto& [label, w] : wins_)
    if (w->cfg.focus && gtk_widget_get_visible(w->window)) return;
  releaseTimer_ = g_timeout_add_seconds(kReleaseDelayS, on_release, this);
}

void GtkShell::release_memory() {
  releaseTimer_ = 0;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void GtkShell::reveal(Win& w) {
  finish_warming(w);
  // The click that opened this window left the pointer over the one it was
  // made in, whose tooltip would stand over the new window: none there until
  // the pointer leaves it.
  for (auto& [label, other] : wins_) {
    if (other.get() == &w || !other->pointerIn) continue;
    other->tooltipHeld = true;
    gtk_widget_trigger_tooltip_query(GTK_WIDGET(other->view));
  }
  if (w.cfg.focus) {
    gtk_window_present(GTK_WINDOW(w.window));
  } else {
    gtk_widget_show(w.window);
  }
  // GTK does not always honour a move made while hidden: put the window
  // where it was last placed or seen.
  if (w.placed) {
    std::optional<Rect> r = outer_rect(w.cfg.label);
    double scale = scale_factor(w.cfg.label);
    if (r)
      gtk_window_move(GTK_WINDOW(w.window), static_cast<int>(std::lround(r->x / scale)),
                      static_cast<int>(std::lround(r->y / scale)));
  }
  windows_changed();
}

void GtkShell::hide(std::string_view label) {
  if (!wins_.count(label)) return;
  {
    std::lock_guard lock(cacheMu_);
    cache_.find(label)->second.visible = false;
  }
  invoke_on_main([this, l = std::string(label)] {
    Win* w = win(l);
    w->showWaiting = false;
    w->focusWaiting = false;
    gtk_widget_hide(w->window);
    windows_changed();
  });
}

void GtkShell::focus(std::string_view label) {
  if (!wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label)] {
    Win* w = win(l);
    if (gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
    else if (w->showWaiting) w->focusWaiting = true;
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
      // The pin and the view's request move first, so the window can shrink
      // as well as grow (the panel's height, the ball's size).
      gtk_widget_set_size_request(GTK_WIDGET(win_->view), lw, lh);
      pin_window_size(GTK_WINDOW(win_->window), lw, lh);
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

void clear_view(GtkShell::Win& w) {
  if (!w.cfg.transparent || !gtk_widget_get_mapped(w.window)) return;
  GtkWidget* view = GTK_WIDGET(w.view);
  GtkAllocation a;
  gtk_widget_get_allocation(view, &a);
  GtkAllocation taller = a;
  taller.height += 1;
  gtk_widget_size_allocate(view, &taller);
  gtk_widget_size_allocate(view, &a);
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

// WebKit sets a page's tooltip only when it handles a pointer motion: a
// motion at the pointer's current place makes it hit-test the page again.
void GtkShell::refresh_pointer(std::string_view label) {
  invoke_on_main([this, l = std::string(label)] {
    Win* w = win(l);
    if (!w || !w->pointerIn || !gtk_widget_get_mapped(w->window)) return;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->view));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gw || !pointer) return;
    double x = 0, y = 0, rx = 0, ry = 0;
    GdkModifierType mods{};
    gdk_window_get_device_position_double(gw, pointer, &x, &y, &mods);
    gdk_device_get_position_double(pointer, nullptr, &rx, &ry);
    if (x < 0 || y < 0 || x >= gdk_window_get_width(gw) || y >= gdk_window_get_height(gw)) return;
    GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
    ev->motion.window = GDK_WINDOW(g_object_ref(gw));
    ev->motion.send_event = TRUE;
    ev->motion.time = gtk_get_current_event_time();
    ev->motion.x = x;
    ev->motion.y = y;
    ev->motion.x_root = rx;
    ev->motion.y_root = ry;
    ev->motion.state = mods;
    gdk_event_set_device(ev, pointer);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  });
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

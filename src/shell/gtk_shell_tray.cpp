// Menus and tray items of the GTK shell.
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/shell_util.h"

namespace vm {

// An item with an empty id becomes a separator. Any other item becomes a labelled entry, greyed
// when not enabled, that keeps its id as "vm-id" data freed along with it. The returned menu is
// still floating, and its callers sink it.
GtkWidget* build_menu(const std::vector<MenuItem>& items, GtkShell* shell) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* mi;
    if (item.id.empty()) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      g_object_set_data_full(G_OBJECT(mi), "vm-id", g_strdup(item.id.c_str()), g_free);
      // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
      // can take. The shell pointer is passed as user data.
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer s) {
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "vm-id"));
                         static_cast<GtkShell*>(s)->menu_chosen(id ? id : "");
                       }),
                       shell);
    }
    gtk_widget_show(mi);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  return menu;
}

// ---- menus

void GtkShell::menu_chosen(const std::string& id) {
  // Copied under handlerMu_ and called outside it, as with the window handler.
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(handlerMu_);
    fn = menuHandler_;
  }
  if (fn) fn(id);
}

// Only the window's existence is checked here. A window that is hidden or unrealized by the time
// the main thread runs gets no menu, and the call still reports success.
Status GtkShell::popup_menu(std::string_view label, const std::vector<MenuItem>& items) {
  if (!wins_.count(label)) return err(fmt::format("no window {}", label));
  invoke_on_main([this, l = std::string(label), items] {
    Win* w = win(l);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw || !gtk_widget_get_visible(w->window)) return;
    GtkWidget* menu = build_menu(items, this);
    // Sinking gives the shell its own reference, which the idle callback below drops after
    // destroying the menu.
    g_object_ref_sink(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), w->window, nullptr);
    // Dropped after the chosen item ran (deactivate comes first).
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                       // Deactivate comes before the chosen item's activate, so the destroy waits
                       // for an idle turn and the item's handler still finds its widget.
                       g_idle_add(
                           +[](gpointer p) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(p));
                             g_object_unref(p);
                             return G_SOURCE_REMOVE;
                           },
                           m);
                     }),
                     nullptr);
    // Popped with the right press that asked for it: the menu's grab then
    // takes over that press (without it the grab may fail and no menu shows).
    if (w->lastPress && w->lastPress->button.button == 3) {
      GdkEvent* press = w->lastPress;
      // The view gets its release first; otherwise the page would treat the right button as still
      // held once the menu grabs the press.
      release_to_view(*press);
      w->lastPress = nullptr;  // one menu per press
      gtk_menu_popup_at_pointer(GTK_MENU(menu), press);
      // The copy is freed after the popup. lastPress is already null, so on_view_press will not
      // free it again.
      gdk_event_free(press);
      return;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    // The position is relative to the window. The 1x1 rect with north-west gravity on both sides
    // puts the menu's top-left corner at the pointer, or at the window's origin 0,0 when there is
    // no pointer.
    if (pointer) gdk_window_get_device_position(gw, pointer, &x, &y, nullptr);
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  });
  return {};
}

void GtkShell::set_menu_handler(std::function<void(const std::string& id)> fn) {
  std::lock_guard lock(handlerMu_);
  menuHandler_ = std::move(fn);
}

void GtkShell::set_window_event_handler(std::function<void(const std::string&, WindowEvent)> fn) {
  std::lock_guard lock(handlerMu_);
  windowHandler_ = std::move(fn);
}

// ---- tray

void GtkShell::write_tray_image(Tray& t, const TrayImage& image) {
  // The buffer must hold exactly width*height*4 bytes; a 22x22 image needs 1936. Here a bad image
  // is dropped silently, while tray_set_image reports it.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4) return;
  // Alternating between the -0 and -1 names gives each picture a name different from the one
  // before.
  t.flip ^= 1;
  std::string stem = tray_file_stem(t.id) + (t.flip ? "-1" : "-0");
  std::string path = opts_.runtimeDir + "/" + stem + ".png";
  std::vector<uint8_t> rgba = image.templ ? tint_template(image.rgba) : image.rgba;
  // The pixbuf wraps rgba without copying and has no destroy function, so rgba must outlive it; it
  // does, because the pixbuf is released before this function returns.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(image.width),
                                           int(image.height), int(image.width) * 4, nullptr, nullptr);
  // The PNG is written to a .tmp file and renamed into place, so the host never reads a
  // half-written picture.
  std::string tmp = path + ".tmp";
  bool saved = pb && gdk_pixbuf_save(pb, tmp.c_str(), "png", nullptr, nullptr);
  if (pb) g_object_unref(pb);
  if (!saved || rename(tmp.c_str(), path.c_str()) != 0) return;
  // A new name makes the indicator host load the new picture.
  app_indicator_set_icon_full(t.indicator, stem.c_str(), opts_.config.productName.c_str());
}

// The old menu is dropped only after the indicator holds the new one.
void GtkShell::apply_tray_menu(Tray& t, const std::vector<MenuItem>& menu) {
  GtkWidget* m = build_menu(menu, this);
  // Our own reference: the indicator drops its reference to the old menu
  // when it takes the new one, and the old one must outlive that.
  g_object_ref_sink(m);
  app_indicator_set_menu(t.indicator, GTK_MENU(m));
  drop_tray_menu(t);
  t.menu = m;
}

void GtkShell::drop_tray_menu(Tray& t) {
  if (!t.menu) return;
  // Destroying it detaches the menu's widgets; the unref then releases the reference taken by
  // ref_sink.
  gtk_widget_destroy(t.menu);
  g_object_unref(t.menu);
  t.menu = nullptr;
}

// The id is recorded in trayIds_ on the caller's thread, so duplicates and later calls are checked
// at once. The indicator itself is built later on the main thread and stored in trays_, which the
// shown code touches only inside invoke_on_main.
Status GtkShell::tray_create(const TraySpec& tray) {
  if (tray.id.empty()) return err("a tray item needs an id");
  {
    std::lock_guard lock(trayMu_);
    if (!trayIds_.insert(tray.id).second) return err(fmt::format("tray item {} exists", tray.id));
  }
  invoke_on_main([this, tray] {
    // Guards against building a second indicator for an id that is already in trays_.
    if (trays_.count(tray.id)) return;
    g_mkdir_with_parents(opts_.runtimeDir.c_str(), 0700);
    auto t = std::make_unique<Tray>();
    t->id = tray.id;
    std::string indicatorId = opts_.config.identifier + "-" + tray_file_stem(tray.id);
    // The icon theme path is runtimeDir, so the icon name that write_tray_image sets (the file
    // stem) resolves to the PNG written there.
    t->indicator = app_indicator_new_with_path(indicatorId.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                               opts_.runtimeDir.c_str());
    // Without a StatusNotifier host the library swaps in a GtkStatusIcon
    // after a while, and that stand-in reads freed memory (a crash at start
    // on a session without a tray host). No stand-in: the item simply waits
    // for a host, and the ball and the windows stay reachable.
    AppIndicatorClass* klass = APP_INDICATOR_GET_CLASS(t->indicator);
    // These are class fields, so clearing them affects every indicator in the process, not just
    // this one.
    klass->fallback = nullptr;
    klass->unfallback = nullptr;
    app_indicator_set_title(t->indicator,
                            tray.tooltip.empty() ? opts_.config.productName.c_str() : tray.tooltip.c_str());
    write_tray_image(*t, tray.image);
    if (!tray.title.empty()) app_indicator_set_label(t->indicator, tray.title.c_str(), tray.title.c_str());
    apply_tray_menu(*t, tray.menu);
    // The item goes active only after its title, image, label and menu are set.
    app_indicator_set_status(t->indicator, APP_INDICATOR_STATUS_ACTIVE);
    trays_.emplace(tray.id, std::move(t));
  });
  return {};
}

// The image is checked here so the caller gets the error; the main thread copy of the check then
// always passes.
Status GtkShell::tray_set_image(std::string_view id, const TrayImage& image) {
  if (!tray_exists(id)) return err(fmt::format("no tray item {}", id));
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
    return err("the tray image has the wrong size");
  invoke_on_main([this, i = std::string(id), image] {
    auto it = trays_.find(i);
    if (it != trays_.end()) write_tray_image(*it->second, image);
  });
  return {};
}

Status GtkShell::tray_set_title(std::string_view id, std::string_view title) {
  if (!tray_exists(id)) return err(fmt::format("no tray item {}", id));
  invoke_on_main([this, i = std::string(id), t = std::string(title)] {
    auto it = trays_.find(i);
    if (it != trays_.end()) app_indicator_set_label(it->second->indicator, t.c_str(), t.c_str());
  });
  return {};
}

Status GtkShell::tray_set_tooltip(std::string_view id, std::string_view tooltip) {
  if (!tray_exists(id)) return err(fmt::format("no tray item {}", id));
  // The indicator's title is what the hosts show on hover.
  invoke_on_main([this, i = std::string(id), t = std::string(tooltip)] {
    auto it = trays_.find(i);
    if (it != trays_.end())
      app_indicator_set_title(it->second->indicator, t.empty() ? opts_.config.productName.c_str() : t.c_str());
  });
  return {};
}

Status GtkShell::tray_set_menu(std::string_view id, const std::vector<MenuItem>& menu) {
  if (!tray_exists(id)) return err(fmt::format("no tray item {}", id));
  invoke_on_main([this, i = std::string(id), menu] {
    auto it = trays_.find(i);
    if (it != trays_.end()) apply_tray_menu(*it->second, menu);
  });
  return {};
}

// The id leaves trayIds_ at once, so later calls fail immediately. The indicator goes passive
// before its last reference is dropped. Both image names are deleted because either may be
// current, and unlink errors are ignored.
Status GtkShell::tray_remove(std::string_view id) {
  {
    std::lock_guard lock(trayMu_);
    auto it = trayIds_.find(id);
    if (it == trayIds_.end()) return err(fmt::format("no tray item {}", id));
    trayIds_.erase(it);
  }
  invoke_on_main([this, i = std::string(id)] {
    auto it = trays_.find(i);
    if (it == trays_.end()) return;
    Tray& t = *it->second;
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(t.indicator);
    drop_tray_menu(t);
    for (const char* suffix : {"-0.png", "-1.png"})
      unlink((opts_.runtimeDir + "/" + tray_file_stem(i) + suffix).c_str());
    trays_.erase(it);
  });
  return {};
}

// Answers from trayIds_, so a tray counts as existing as soon as tray_create returns, before its
// indicator is built.
bool GtkShell::tray_exists(std::string_view id) {
  std::lock_guard lock(trayMu_);
  return trayIds_.count(id) > 0;
}

}  // namespace vm

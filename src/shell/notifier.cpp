/*
 * Runs libnotify on a detached thread with its own GMainContext. notifier_start creates the
 * context and blocks until that thread has initialised libnotify. notifier_send hands a shared
 * Pending to the thread through g_main_context_invoke, then blocks on its condition variable until
 * finish records a response. show_now creates and shows the notification; for waited sends, the
 * default action or the closed signal finishes it as Clicked or Dismissed. Holder is the heap box
 * GLib callbacks receive, and release frees it together with the notification.
 */
#include "shell/notifier.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vm {
namespace {

GMainContext* g_ctx = nullptr;
std::string g_entry;

struct Pending {
  std::string title, body;
  bool wait = false;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  NotifyResponse result = NotifyResponse::Failed;
  NotifyNotification* n = nullptr;
  gulong closedId = 0;

  // The first response wins, so a close that follows a click still leaves Clicked.
  void finish(NotifyResponse r) {
    std::lock_guard lock(mu);
    if (done) return;
    result = r;
    done = true;
    cv.notify_all();
  }
};

// The notification may outlive the waiting caller's interest; the Pending is
// shared between the caller and the notifier thread.
struct Holder {
  std::shared_ptr<Pending> p;
};

// Disconnecting the closed handler before the unref keeps on_closed from running again with this
// Holder.
void release(Holder* h) {
  if (h->p->n) {
    if (h->p->closedId) g_signal_handler_disconnect(h->p->n, h->p->closedId);
    g_object_unref(h->p->n);
    h->p->n = nullptr;
  }
  delete h;
}

void on_default(NotifyNotification*, char*, gpointer data) {
  static_cast<Holder*>(data)->p->finish(NotifyResponse::Clicked);
}

void on_closed(NotifyNotification*, gpointer data) {
  auto* h = static_cast<Holder*>(data);
  h->p->finish(NotifyResponse::Dismissed);
  // Runs from the notifier loop; drop the notification once it is gone.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer d) -> gboolean {
        release(static_cast<Holder*>(d));
        return G_SOURCE_REMOVE;
      },
      h, nullptr);
  g_source_attach(idle, g_ctx);
  g_source_unref(idle);
}

gboolean show_now(gpointer data) {
  auto* h = static_cast<Holder*>(data);
  Pending& p = *h->p;
  p.n = notify_notification_new(p.title.c_str(), p.body.c_str(), nullptr);
  notify_notification_set_hint(p.n, "desktop-entry", g_variant_new_string(g_entry.c_str()));
  if (p.wait) {
    notify_notification_add_action(p.n, "default", "打开", on_default, h, nullptr);
    p.closedId = g_signal_connect(p.n, "closed", G_CALLBACK(on_closed), h);
  }
  GError* error = nullptr;
  if (!notify_notification_show(p.n, &error)) {
    g_clear_error(&error);
    p.finish(NotifyResponse::Failed);
    release(h);
    return G_SOURCE_REMOVE;
  }
  // An unwaited send unblocks the caller as soon as the server accepted the notification.
  if (!p.wait) {
    p.finish(NotifyResponse::NotWaited);
    release(h);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void notifier_start(const std::string& appName, const std::string& desktopEntry) {
  if (g_ctx) return;
  g_entry = desktopEntry;
  g_ctx = g_main_context_new();
  // The thread captures these locals by reference. The wait at the end keeps them alive until it
  // signals ready, and it does not touch them afterwards.
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::thread([&, name = appName] {
    GMainContext* ctx = g_ctx;
    g_main_context_push_thread_default(ctx);
    // libnotify's bus proxy is made lazily on this thread, so its signals
    // (clicks, closes) are dispatched by this loop.
    notify_init(name.c_str());
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lock(mu);
      ready = true;
      cv.notify_all();
    }
    g_main_loop_run(loop);
  }).detach();
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return ready; });
}

NotifyResponse notifier_send(const std::string& title, const std::string& body, bool wait) {
  // Sending before notifier_start always fails.
  if (!g_ctx) return NotifyResponse::Failed;
  auto p = std::make_shared<Pending>();
  p->title = title;
  p->body = body;
  p->wait = wait;
  g_main_context_invoke(g_ctx, show_now, new Holder{p});
  std::unique_lock lock(p->mu);
  // With wait set, this blocks until the user clicks or dismisses the notification.
  p->cv.wait(lock, [&] { return p->done; });
  return p->result;
}

}  // namespace vm

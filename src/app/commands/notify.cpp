/*
 * Posts system notifications on threads from the services and counts, in one shared atomic, how
 * many wait for a response. A click is forwarded to the main thread, which shows the main window
 * and emits "goto" with the notification's target.
 */
#include "app/commands/notify.h"

#include <atomic>

#include "app/commands/events.h"
#include "platform/shell.h"
#include "surfaces/tray/ui_services.h"

namespace vm {
namespace {

// The count of notification threads now waiting. It is shared by every notification thread, hence
// atomic.
std::atomic<uint32_t> waiting{0};

}  // namespace

Json alert_user_info(const std::optional<AlertEvent>& alert) {
  Json info = Json::object();
  if (alert) {
    // A missing pid or app is sent as an explicit null rather than being left out.
    info["pid"] = alert->pid ? Json(*alert->pid) : Json(nullptr);
    info["app"] = alert->app ? Json(*alert->app) : Json(nullptr);
  }
  info["view"] = "alerts";
  return info;
}

void post_notification(App& app, const std::string& title, const std::string& body,
                       const std::optional<AlertEvent>& alert) {
  spawn_notification(app, title, body, alert_user_info(alert));
}

void spawn_notification(App& app, std::string title, std::string body, Json userInfo) {
  // fetch_add reserves a place first and returns the old count. With the limit of 6, old counts 0
  // to 5 get to wait; a seventh concurrent one takes its increment back and is shown without
  // waiting.
  bool wait = waiting.fetch_add(1) < kMaxWaitingNotifications;
  if (!wait) waiting.fetch_sub(1);
  App* a = &app;
  bool started = app.services.notificationThread(
      [a, title = std::move(title), body = std::move(body), info = std::move(userInfo), wait]() mutable {
        NotifyResponse r = a->shell.notify(title, body, wait);
        // Only a notification that took a place gives one back.
        if (wait) waiting.fetch_sub(1);
        if (r == NotifyResponse::Clicked)
          a->shell.run_on_main([a, info = std::move(info)] { on_notification_click(*a, info); });
      });
  // This notification is dropped; its waiting place goes back.
  if (!started && wait) waiting.fetch_sub(1);
}

void on_notification_click(App& app, const Json& userInfo) {
  show_main_window(app);
  emit_goto(app, userInfo);
}

uint32_t notifications_waiting() { return waiting.load(); }

}  // namespace vm

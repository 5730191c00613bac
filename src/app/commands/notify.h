#pragma once
// System notifications: one thread per notification, at most six of them
// waiting for the user's response at a time; a click opens the main window
// where the notification points.
#include <cstdint>
#include <optional>
#include <string>

#include "core/records/json_reader.h"
#include "core/records/records.h"
#include "core/state/app_state.h"

namespace vm {

inline constexpr uint32_t kMaxWaitingNotifications = 6;

// The click target: {app, pid, view "alerts"} for an alert, {view "alerts"}
// without one.
Json alert_user_info(const std::optional<AlertEvent>& alert);

void post_notification(App& app, const std::string& title, const std::string& body,
                       const std::optional<AlertEvent>& alert);
// Each notification waits for its response on a thread from
// app.services.notificationThread; one that cannot start is dropped.
void spawn_notification(App& app, std::string title, std::string body, Json userInfo);
// Main thread, after a click on a notification.
void on_notification_click(App& app, const Json& userInfo);

// Notification threads now waiting for a response.
uint32_t notifications_waiting();

}  // namespace vm

// The shell's client of the freedesktop notification service (org.freedesktop.Notifications on
// the session bus): one request becomes one Notify call, desktop ids are closed without
// waiting for replies, and a saved download is announced. Nothing here writes to the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notify_fdo/notification_request.h"
#include "shell/result.h"

typedef struct _GVariant GVariant;

namespace corvenda {

inline constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
// The time-out of every GetCapabilities and Notify call.
inline constexpr int NOTIFY_DBUS_TIMEOUT = 5000;  // ms

// Sends the request with Notify and returns the desktop id the service gave it, or an error
// text: NO_SESSION_BUS_ERROR, the bus error's own message, or NO_NOTIFICATION_NUMBER_ERROR.
// Asks the service's capabilities until one usable answer says whether it reads body markup.
// Blocks for up to two round trips of NOTIFY_DBUS_TIMEOUT_MS: blocking-pool threads only.
halvane::Result<std::uint32_t> send_desktop_notification(const NotificationRequest& request);

// The hints of a request's Notify call (a{sv}: desktop-entry, category, urgency,
// suppress-sound), floating.
GVariant* notification_hints(const NotificationRequest& request);
// The parameters of a request's Notify call, floating; the body is escaped for a service that
// reads body markup.
GVariant* notify_call(const NotificationRequest& request, bool body_markup);

// The body of the blocking task that announces a saved download: sends the notice and, when
// the service gives it a desktop id, holds it as a saved download of `folder`, whose click
// opens that folder. Failures are dropped. Blocking-pool threads only.
void download_notice_task(NotificationRequest request, std::string folder);

// Starts download_notice_task on the blocking-task pool without waiting. Any thread.
void spawn_download_notice(NotificationRequest request, std::string folder);

// Sends one CloseNotification per id, in order, expecting no replies, and flushes once.
// An empty list opens no bus. Failures are dropped. Runs on the caller's thread.
void close_desktop_notifications(std::vector<std::uint32_t> ids);

}  // namespace corvenda

// The shell's client of the freedesktop notification service (org.freedesktop.Notifications on
// the session bus): one request becomes one Notify call, desktop ids are closed without
// waiting for replies, and a saved download is announced. Nothing here writes to the log.
//
// Sends run on a thread of their own as asynchronous calls, so that a service that hangs
// holds no thread of the runtime and the page never waits on it; at most NOTIFY_SENDS_MAX are
// under way at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "notify_fdo/notification_request.h"
#include "notify_fdo_held/held_notifications.h"
#include "shell/result.h"

typedef struct _GVariant GVariant;

namespace corvenda {

inline constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
// The time-out of every GetCapabilities and Notify call.
inline constexpr int NOTIFY_DBUS_TIMEOUT = 5000;  // ms
// Sends under way at once, page notifications and download notices together. The page's rate
// limit keeps its own well below this; downloads are what a page could otherwise pile up.
inline constexpr std::size_t NOTIFY_SENDS_MAX = 64;
// How long the exit waits for the replies of sends still under way, so that what they show is
// closed too: enough for a service that is merely slow, little for a program that is quitting.
inline constexpr std::chrono::milliseconds NOTIFY_EXIT_WAIT{2000};

// The outcome of a send: the desktop id, or NO_SESSION_BUS_ERROR, the bus error's own message,
// NO_NOTIFICATION_NUMBER_ERROR, or, refused before it went out, TOO_MANY_NOTIFICATIONS_ERROR
// (too many under way) or NOTIFY_AFTER_EXIT_ERROR.
using SendDone = std::function<void(halvane::Result<std::uint32_t> outcome)>;

// One notification to send and what the register holds for it once shown.
struct NotificationSend {
  NotificationRequest request;
  // The service's owner (current_notification_service) whose register gave
  // request.replaces_id.
  std::uint64_t service = 0;
  HeldKind kind = HeldKind::PageNotification;
  std::string key;
  SendDone done;  // may be empty
};

// Sends the request with Notify without waiting for it. The service's capabilities are asked
// first, once per owner of its name, until one usable answer says whether it reads body
// markup; while that is unknown the body is escaped as for a service that does. The desktop id
// the service gives is held in the register (or closed when the program is exiting, or dropped
// when the owner has changed since), then `done` gets the outcome on the sender's thread; a
// send beyond the bound on sends in flight is refused on the caller's, at once. Any thread.
void send_desktop_notification(NotificationSend send);

// Waits up to `limit` until no send is under way; whether none is. Once the exit has begun,
// sends still waiting for the service's capabilities end at once. Any thread but the sender's.
bool wait_for_notification_sends(std::chrono::milliseconds limit);

// The hints of a request's Notify call (a{sv}: desktop-entry, category, urgency,
// suppress-sound), floating.
GVariant* notification_hints(const NotificationRequest& request);
// The parameters of a request's Notify call, floating; the body is escaped for a service that
// reads body markup.
GVariant* notify_call(const NotificationRequest& request, bool body_markup);

// Announces a saved download: when the service gives the notice a desktop id, it is held as a
// saved download of `folder`, whose click opens that folder. Failures are dropped. Any thread.
void send_download_notice(NotificationRequest request, std::string folder);

// Sends one CloseNotification per id, in order, expecting no replies, and flushes once.
// An empty list opens no bus. Failures are dropped. Runs on the caller's thread.
void close_desktop_notifications(std::vector<std::uint32_t> ids);

}  // namespace corvenda

// One desktop notification as the shell hands it to the freedesktop notification service, the
// identity every notification of the process carries, and the text rules applied when sending.
// Display-free: the D-Bus side is notify_fdo/notify_fdo.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace corvenda {

inline constexpr std::string_view NOTIFY_BEFORE_SETUP_ERROR =
    "no notifications before the app's setup";
// A send that had not gone out yet when the program began to exit.
inline constexpr std::string_view NOTIFY_AFTER_EXIT_ERROR = "no notifications after the app's exit";
inline constexpr std::string_view NO_SESSION_BUS_ERROR = "no session bus";
inline constexpr std::string_view NO_NOTIFICATION_NUMBER_ERROR = "no notification's number";

// The categories the shell sends; a request's category is always one of these.
inline constexpr std::string_view CATEGORY_IM_RECEIVED = "im.received";
inline constexpr std::string_view CATEGORY_CALL_INCOMING = "call.incoming";
inline constexpr std::string_view CATEGORY_TRANSFER_COMPLETE = "transfer.complete";

struct NotificationIdentity {
  std::string app_name;       // the product name
  std::string desktop_entry;  // the application identifier
};

// NOTIFICATION_IDENTITY: set once by the notification plugin's set-up, read by every send.
// Any thread. Returns false, changing nothing, when it was already set.
bool set_notification_identity(NotificationIdentity identity);
// Empty until set_notification_identity has run.
std::optional<NotificationIdentity> notification_identity();

struct NotificationRequest {
  std::string app_name;
  std::string desktop_entry;
  std::string summary;                               // cleaned only when sent
  std::string body;                                  // cleaned only when sent
  std::string_view category = CATEGORY_IM_RECEIVED;  // one of the CATEGORY_* texts
  std::uint32_t replaces_id = 0;                     // 0: replaces nothing
  bool suppress_sound = false;
};

// A request carrying the process's identity, or NOTIFY_BEFORE_SETUP_ERROR before the
// notification plugin's set-up. Any thread; never blocks. `category` must be static text.
halvane::Result<NotificationRequest> new_notification_request(std::string summary, std::string body,
                                                              std::uint32_t replaces_id,
                                                              bool suppress_sound,
                                                              std::string_view category);

// Control characters (below U+0020 except line feed, and U+007F to U+009F) become spaces; with
// `escape`, "&", "<" and ">" become entities for a service that reads body markup. Bytes that
// are not UTF-8 become U+FFFD first, as a D-Bus string must be UTF-8.
std::string clean_notification_text(std::string_view text, bool escape);

// The "urgency" hint: 2 (critical) for an incoming call, else 1 (normal).
std::uint8_t notification_urgency(std::string_view category);

}  // namespace corvenda

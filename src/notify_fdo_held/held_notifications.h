// The register of desktop notifications the shell has shown and still answers for, and the
// activation token the notification service sent for the last one the user acted on.
// Display-free; the plugin that feeds and reads them is notify_fdo_held/notify_plugin.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenda {

enum class HeldKind {
  PageNotification = 0,  // key: the page's notification id
  SavedDownload = 1,     // key: the folder that holds the saved file
};

struct HeldNotification {
  HeldKind kind = HeldKind::PageNotification;
  std::string key;
  std::uint32_t id = 0;  // the desktop id the service gave it

  bool operator==(const HeldNotification&) const = default;
};

inline constexpr std::size_t MAX_HELD_NOTIFICATIONS = 100;

// The register proper: the held notifications, oldest first and never more than
// MAX_HELD_NOTIFICATIONS, and what their desktop ids are worth.
struct HeldRegister {
  std::vector<HeldNotification> entries;
  // Which owner of the service's name gave the desktop ids: it counts the owners that went
  // away. A new owner knows nothing of the old one's ids and may give them to other programs.
  std::uint64_t service = 0;
  // Set by the exit hook: a desktop id that arrives later is closed at once, never held.
  bool closing = false;
};

// HELD_NOTIFICATIONS. Fed from the notification sender's thread after a send, read and
// emptied on the main thread. Take it alone and never across a D-Bus or GTK call.
struct HeldNotifications {
  std::mutex mutex;
  HeldRegister reg;
};
extern HeldNotifications HELD_NOTIFICATIONS;

class HeldNotificationsGuard {
 public:
  HeldNotificationsGuard() : lock_(HELD_NOTIFICATIONS.mutex) {}
  std::vector<HeldNotification>& entries() { return HELD_NOTIFICATIONS.reg.entries; }
  HeldRegister& reg() { return HELD_NOTIFICATIONS.reg; }

 private:
  std::unique_lock<std::mutex> lock_;
};

inline HeldNotificationsGuard lock_held_notifications() { return {}; }

// The register's rule on a list: entries with desktop id `id` or `replaced_id` go, the new
// entry is appended, and the oldest goes when more than MAX_HELD_NOTIFICATIONS are held.
void remember_in(std::vector<HeldNotification>& entries, std::uint32_t id,
                 std::uint32_t replaced_id, HeldKind kind, std::string key);

// What becomes of the desktop id that a send got back.
enum class SentFate {
  held,     // remembered in the register
  close,    // the program is exiting: the caller closes it on the desktop
  dropped,  // the owner that gave it has gone: the id means nothing now, not even to close
};

// The register's rule for a send's desktop id: `service` is the owner the send was made for.
SentFate hold_sent(HeldRegister& reg, std::uint64_t service, std::uint32_t id,
                   std::uint32_t replaced_id, HeldKind kind, std::string key);

// hold_sent on HELD_NOTIFICATIONS, under its lock. Any thread.
SentFate remember_held_notification(std::uint64_t service, std::uint32_t id,
                                    std::uint32_t replaced_id, HeldKind kind, std::string key);

// Just before a send goes out: a send meant for an owner that has gone replaces nothing (its
// replaced id was that owner's) and is made for the current one. False, changing nothing,
// once the program is exiting: nothing more is shown then.
bool aim_at_current_service(const HeldRegister& reg, std::uint64_t& service,
                            std::uint32_t& replaces_id);

// The owner of the service's name has gone: its desktop ids are forgotten unclosed.
void forget_service(HeldRegister& reg);

// The service's owner now (HELD_NOTIFICATIONS' count). Any thread.
std::uint64_t current_notification_service();

// Called when the owner of the service's name has gone away: forgets the register and the
// activation token, both of which speak of that owner's desktop ids. Any thread.
void forget_notification_service();

// Splits a list, each part keeping its order: the page notifications keyed `id`, and the rest.
struct HeldSplit {
  std::vector<HeldNotification> taken;
  std::vector<HeldNotification> kept;
};
HeldSplit take_held_by_id(std::vector<HeldNotification> entries, std::string_view id);

// What close_held_notifications takes out: everything without a tag, else the page
// notifications of the tag's thread.
HeldSplit take_held_for_close(std::vector<HeldNotification> entries,
                              const std::optional<std::string>& tag);

std::vector<std::uint32_t> held_notification_ids(const std::vector<HeldNotification>& entries);

// Removes every entry with desktop id `id`, of either kind.
void forget_held_id(std::vector<HeldNotification>& entries, std::uint32_t id);

// The oldest entry with desktop id `id`, copied.
std::optional<HeldNotification> find_held_id(const std::vector<HeldNotification>& entries,
                                             std::uint32_t id);

// The desktop id to replace for a new page notification: walking from the newest entry, the
// first page notification keyed `id` or, with a tag, in the tag's thread; 0 when none.
std::uint32_t held_replacement_id(const std::vector<HeldNotification>& entries, std::string_view id,
                                  const std::optional<std::string>& tag);

// ACTIVATION_TOKEN: the last token the service sent, with its desktop id. Main thread.
struct ActivationToken {
  std::uint32_t id = 0;
  std::string token;
};
struct ActivationTokenSlot {
  std::mutex mutex;
  std::optional<ActivationToken> slot;
};
extern ActivationTokenSlot ACTIVATION_TOKEN;

// Taken alone, never with HELD_NOTIFICATIONS.
inline std::unique_lock<std::mutex> lock_activation_token() {
  return std::unique_lock(ACTIVATION_TOKEN.mutex);
}

// Replaces whatever the slot held.
void store_activation_token(std::uint32_t id, std::string token);
// Empties the slot; its token when it was sent for `id`, else none.
std::optional<std::string> take_activation_token(std::uint32_t id);

}  // namespace corvenda

#include "notify_fdo_held/held_notifications.h"

#include <algorithm>

#include "notify/notify_rules.h"

namespace corvenda {

HeldNotifications HELD_NOTIFICATIONS;
ActivationTokenSlot ACTIVATION_TOKEN;

void remember_in(std::vector<HeldNotification>& entries, std::uint32_t id,
                 std::uint32_t replaced_id, HeldKind kind, std::string key) {
  std::erase_if(entries, [&](const HeldNotification& e) {
    return e.id == id || (replaced_id != 0 && e.id == replaced_id);
  });
  entries.push_back(HeldNotification{kind, std::move(key), id});
  while (entries.size() > MAX_HELD_NOTIFICATIONS) entries.erase(entries.begin());
}

SentFate hold_sent(HeldRegister& reg, std::uint64_t service, std::uint32_t id,
                   std::uint32_t replaced_id, HeldKind kind, std::string key) {
  if (service != reg.service) return SentFate::dropped;
  if (reg.closing) return SentFate::close;
  remember_in(reg.entries, id, replaced_id, kind, std::move(key));
  return SentFate::held;
}

SentFate remember_held_notification(std::uint64_t service, std::uint32_t id,
                                    std::uint32_t replaced_id, HeldKind kind, std::string key) {
  auto guard = lock_held_notifications();
  return hold_sent(guard.reg(), service, id, replaced_id, kind, std::move(key));
}

bool aim_at_current_service(const HeldRegister& reg, std::uint64_t& service,
                            std::uint32_t& replaces_id) {
  if (reg.closing) return false;
  if (service != reg.service) {
    service = reg.service;
    replaces_id = 0;
  }
  return true;
}

void forget_service(HeldRegister& reg) {
  reg.entries.clear();
  ++reg.service;
}

std::uint64_t current_notification_service() { return lock_held_notifications().reg().service; }

void forget_notification_service() {
  forget_service(lock_held_notifications().reg());
  auto lock = lock_activation_token();
  ACTIVATION_TOKEN.slot.reset();
}

HeldSplit take_held_by_id(std::vector<HeldNotification> entries, std::string_view id) {
  HeldSplit split;
  for (HeldNotification& e : entries) {
    if (e.kind == HeldKind::PageNotification && e.key == id)
      split.taken.push_back(std::move(e));
    else
      split.kept.push_back(std::move(e));
  }
  return split;
}

HeldSplit take_held_for_close(std::vector<HeldNotification> entries,
                              const std::optional<std::string>& tag) {
  if (!tag) return HeldSplit{std::move(entries), {}};
  HeldSplit split;
  for (HeldNotification& e : entries) {
    if (e.kind == HeldKind::PageNotification && in_tag_thread(e.key, *tag))
      split.taken.push_back(std::move(e));
    else
      split.kept.push_back(std::move(e));
  }
  return split;
}

std::vector<std::uint32_t> held_notification_ids(const std::vector<HeldNotification>& entries) {
  std::vector<std::uint32_t> ids;
  ids.reserve(entries.size());
  for (const HeldNotification& e : entries) ids.push_back(e.id);
  return ids;
}

void forget_held_id(std::vector<HeldNotification>& entries, std::uint32_t id) {
  std::erase_if(entries, [id](const HeldNotification& e) { return e.id == id; });
}

std::optional<HeldNotification> find_held_id(const std::vector<HeldNotification>& entries,
                                             std::uint32_t id) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [id](const HeldNotification& e) { return e.id == id; });
  if (it == entries.end()) return std::nullopt;
  return *it;
}

std::uint32_t held_replacement_id(const std::vector<HeldNotification>& entries, std::string_view id,
                                  const std::optional<std::string>& tag) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind != HeldKind::PageNotification) continue;
    if (it->key == id || (tag && in_tag_thread(it->key, *tag))) return it->id;
  }
  return 0;
}

void store_activation_token(std::uint32_t id, std::string token) {
  auto lock = lock_activation_token();
  ACTIVATION_TOKEN.slot = ActivationToken{id, std::move(token)};
}

std::optional<std::string> take_activation_token(std::uint32_t id) {
  std::optional<ActivationToken> taken;
  {
    auto lock = lock_activation_token();
    taken.swap(ACTIVATION_TOKEN.slot);
  }
  if (!taken || taken->id != id) return std::nullopt;
  return std::move(taken->token);
}

}  // namespace corvenda

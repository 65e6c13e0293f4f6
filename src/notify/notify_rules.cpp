#include "notify/notify_rules.h"

#include <algorithm>

#include "notify_fdo/notification_request.h"

namespace corvenda {
namespace {

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

}  // namespace

bool has_non_token_char(std::string_view text) {
  return !std::all_of(text.begin(), text.end(), is_token_byte);
}

bool is_token(std::string_view text) {
  return !text.empty() && text.size() <= TOKEN_MAX_BYTES && !has_non_token_char(text);
}

bool admit_notification(std::deque<NotifyInstant>& admitted, NotifyInstant now) {
  while (!admitted.empty()) {
    const NotifyInstant oldest = admitted.front();
    if (now < oldest ||
        std::chrono::duration_cast<std::chrono::seconds>(now - oldest) < NOTIFY_RATE_WINDOW)
      break;
    admitted.pop_front();
  }
  if (admitted.size() >= NOTIFY_RATE_LIMIT) return false;
  admitted.push_back(now);
  return true;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A scalar value starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

bool in_tag_thread(std::string_view key, std::string_view tag) {
  if (key == tag) return true;
  return key.size() > tag.size() && key.starts_with(tag) && key[tag.size()] == '.';
}

std::string_view notification_category(std::string_view id) {
  return id.size() >= 5 && id.starts_with("call-") ? CATEGORY_CALL_INCOMING : CATEGORY_IM_RECEIVED;
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool note_message_id_in(std::deque<std::string>& recent, std::string_view message) {
  if (std::find(recent.begin(), recent.end(), message) != recent.end()) return false;
  recent.emplace_back(message);
  while (recent.size() > RECENT_MESSAGE_IDS_MAX) recent.pop_front();
  return true;
}

}  // namespace corvenda

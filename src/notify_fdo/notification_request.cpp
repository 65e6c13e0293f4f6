#include "notify_fdo/notification_request.h"

#include <mutex>

#include "shell/utf8.h"

namespace corvenda {
namespace {

// NOTIFICATION_IDENTITY: set once, then only read, from any thread.
struct IdentityCell {
  std::mutex mutex;
  std::optional<NotificationIdentity> identity;
};
IdentityCell NOTIFICATION_IDENTITY;

// Decodes one scalar value of valid UTF-8 at `i` and advances past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += 1 + extra;
  return c;
}

}  // namespace

bool set_notification_identity(NotificationIdentity identity) {
  std::lock_guard lock(NOTIFICATION_IDENTITY.mutex);
  if (NOTIFICATION_IDENTITY.identity) return false;
  NOTIFICATION_IDENTITY.identity = std::move(identity);
  return true;
}

std::optional<NotificationIdentity> notification_identity() {
  std::lock_guard lock(NOTIFICATION_IDENTITY.mutex);
  return NOTIFICATION_IDENTITY.identity;
}

halvane::Result<NotificationRequest> new_notification_request(std::string summary, std::string body,
                                                              std::uint32_t replaces_id,
                                                              bool suppress_sound,
                                                              std::string_view category) {
  std::optional<NotificationIdentity> identity = notification_identity();
  if (!identity) return halvane::Error{std::string(NOTIFY_BEFORE_SETUP_ERROR)};
  NotificationRequest request;
  request.app_name = std::move(identity->app_name);
  request.desktop_entry = std::move(identity->desktop_entry);
  request.summary = std::move(summary);
  request.body = std::move(body);
  request.category = category;
  request.replaces_id = replaces_id;
  request.suppress_sound = suppress_sound;
  return request;
}

std::string clean_notification_text(std::string_view text, bool escape) {
  const std::string valid = halvane::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t start = i;
    const char32_t c = next_scalar(valid, i);
    if (escape && c == U'&') {
      out += "&amp;";
    } else if (escape && c == U'<') {
      out += "&lt;";
    } else if (escape && c == U'>') {
      out += "&gt;";
    } else if ((c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F)) {
      out += ' ';
    } else {
      out.append(valid, start, i - start);  // kept as it came
    }
  }
  return out;
}

std::uint8_t notification_urgency(std::string_view category) {
  return category == CATEGORY_CALL_INCOMING ? 2 : 1;
}

}  // namespace corvenda

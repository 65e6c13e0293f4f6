// The admission rules of the page's notification commands: the token rule for ids and tags,
// the rate limit over a clock the caller reads, truncation by characters, tag threads and
// categories. Display-free.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvenda {

inline constexpr std::chrono::seconds NOTIFY_RATE_WINDOW{10};
inline constexpr std::size_t NOTIFY_RATE_LIMIT = 20;
inline constexpr std::size_t TITLE_MAX_CHARS = 256;
inline constexpr std::size_t BODY_MAX_CHARS = 1024;
inline constexpr std::size_t RECENT_MESSAGE_IDS_MAX = 200;
inline constexpr std::size_t TOKEN_MAX_BYTES = 100;

inline constexpr std::string_view NOT_THIS_PAGE_ERROR = "not this page's";
inline constexpr std::string_view TOO_MANY_NOTIFICATIONS_ERROR = "too many notifications";

// Whether the text holds a byte other than an ASCII letter, digit, ".", "_", ":" or "-".
bool has_non_token_char(std::string_view text);
// The token rule: 1 to 100 bytes, none of them outside the set above.
bool is_token(std::string_view text);

using NotifyInstant = std::chrono::steady_clock::time_point;

// Admits one notification at `now` against the instants of earlier admissions (oldest first,
// at most NOTIFY_RATE_LIMIT of them): forgets those whose age is 10 whole seconds or more,
// then admits and records `now` when fewer than 20 remain. A refusal records nothing.
bool admit_notification(std::deque<NotifyInstant>& admitted, NotifyInstant now);

// The first n Unicode scalar values of valid UTF-8 text (all of it when shorter).
std::string truncate_chars(std::string_view text, std::size_t n);

// Whether the page id `key` belongs to the thread of `tag`: the tag itself, or the tag
// followed by "." and more.
bool in_tag_thread(std::string_view key, std::string_view tag);

// "call.incoming" for ids beginning with "call-", else "im.received".
std::string_view notification_category(std::string_view id);

// Whether every byte is an ASCII digit (an empty text counts).
bool all_ascii_digits(std::string_view text);

// Records a message id in a ring of at most RECENT_MESSAGE_IDS_MAX, oldest first. False, and
// nothing changes, when the ring already holds it.
bool note_message_id_in(std::deque<std::string>& recent, std::string_view message);

}  // namespace corvenda

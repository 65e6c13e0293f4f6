// The unread count: read from a document title, clamped, and shown as a tooltip text.
// Display-free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvenda {

inline constexpr std::uint32_t BADGE_MAX = 9999;

// The count a title leads with: "(", 1 to 9 ASCII digits, ")" and a white-space character
// (Unicode White_Space), clamped to BADGE_MAX; 0 for any other title.
std::uint32_t count_in_title(std::string_view title);

// Whether the tooltip uses the text "unread.one" (1, 21, 101, ...) rather than "unread.many".
bool unread_is_one(std::uint32_t count);

// The tray tooltip for a count in a language: the product name alone for 0.
std::string unread_tooltip(std::uint32_t count, std::string_view product_name,
                           std::string_view language);

// unread_tooltip in the process's language.
std::string unread_tooltip(std::uint32_t count, std::string_view product_name);

// The launcher entry's application URI: "application://" + identifier + ".desktop".
std::string launcher_app_uri(std::string_view identifier);

}  // namespace corvenda

#include "notify/badge_rules.h"

#include <algorithm>

#include "lib/text_replace.h"
#include "lib/ui_text.h"

namespace corvenda {
namespace {

// Whether the text at `pos` begins with a Unicode White_Space character.
bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return true;
  static constexpr std::string_view wide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                              "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                              "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                              "\u2029", "\u202F", "\u205F", "\u3000"};
  return std::any_of(std::begin(wide), std::end(wide),
                     [s](std::string_view w) { return s.starts_with(w); });
}

}  // namespace

std::uint32_t count_in_title(std::string_view title) {
  if (!title.starts_with('(')) return 0;
  const std::size_t close = title.find(')', 1);
  if (close == std::string_view::npos) return 0;
  const std::string_view digits = title.substr(1, close - 1);
  if (digits.empty() || digits.size() > 9) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');  // nine digits fit
  }
  if (!starts_with_white_space(title.substr(close + 1))) return 0;
  return std::min(value, BADGE_MAX);
}

bool unread_is_one(std::uint32_t count) { return count % 10 == 1 && count % 100 != 11; }

std::string unread_tooltip(std::uint32_t count, std::string_view product_name,
                           std::string_view language) {
  if (count == 0) return std::string(product_name);
  std::string text(lookup_text(unread_is_one(count) ? "unread.one" : "unread.many", language));
  text = replace_all(std::move(text), "{name}", product_name);
  return replace_all(std::move(text), "{count}", std::to_string(count));
}

std::string unread_tooltip(std::uint32_t count, std::string_view product_name) {
  return unread_tooltip(count, product_name, ui_language());
}

std::string launcher_app_uri(std::string_view identifier) {
  return "application://" + std::string(identifier) + ".desktop";
}

}  // namespace corvenda

// Reading and rewriting the default handler of corvenda:// links in a user's mimeapps.list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvenda {

inline constexpr std::string_view SCHEME_HANDLER_KEY = "x-scheme-handler/corvenda";
inline constexpr std::string_view DEFAULT_APPLICATIONS_SECTION = "[Default Applications]";

// The handler that the first key line of the scheme in "[Default Applications]" names: the
// first non-empty ";"-separated item. Absent when there is none, or when that first key line
// names nothing (later lines are not looked at).
std::optional<std::string> scheme_handler_in_mimeapps(std::string_view text);

// The text with the key line "x-scheme-handler/corvenda=DESIRED" right after the first
// "[Default Applications]" header (added at the end when there is none), every other key line
// of the scheme in such a section dropped, and everything else kept in order. Lines end in a
// line feed only.
std::string rewrite_mimeapps(std::string_view text, std::string_view desired);

}  // namespace corvenda

// Strict UTF-8 checks: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane {

bool is_valid_utf8(std::string_view s);

// The text with every maximal invalid subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace halvane

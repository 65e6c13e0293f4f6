// The window shell's own version, as its version command and the program's app_info report it.
#pragma once

#include <string_view>

namespace halvane {

inline constexpr std::string_view SHELL_VERSION = "2.12.1";

// The built-in command of the application plugin that answers SHELL_VERSION.
inline constexpr std::string_view SHELL_VERSION_COMMAND = "halvane_version";

}  // namespace halvane

// The application's set-up hook: starts the log, then builds the main window.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"

namespace corvenda {

// The main web view's own page script: a marker the page can read but not change.
inline constexpr std::string_view ENTITY_WINDOWS_SCRIPT =
    "if (window === window.top) Object.defineProperty(window, '__corvendaEntityWindows', { value: "
    "true });";

// "start {name} {version} on linux {os}"
std::string start_line(const halvane::PackageIdentity& package, std::string_view os_version);

halvane::Status setup_app(halvane::App& app);

}  // namespace corvenda

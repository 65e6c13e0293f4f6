// The page tests behind the media permissions, reloads and history steps: each decided from
// the front-end URL and the URL the web view reports, nothing remembered between requests.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/permissions.h"
#include "shell/url.h"

namespace corvenda {

using halvane::PermissionRequestKind;
using halvane::PermissionVerdict;
using halvane::Url;

inline constexpr std::array<const char*, 3> SPELL_CHECK_LANGUAGES = {"ru_RU", "ru", "en_US"};

// The microphone for the application's own pages only; never the camera or other capture;
// the engine's default for geolocation, notifications and pointer lock; kinds of request the
// shell has no rule for are denied.
PermissionVerdict decide_permission(PermissionRequestKind kind, const std::optional<Url>& frontend,
                                    const std::optional<std::string>& page_uri);

// Whether a history neighbour with this URI may be stepped to: an application page.
bool history_uri_allowed(const std::optional<std::string>& uri, const Url& frontend);

// Whether a reload of the main window reloads in place (an application page) rather than
// loading the front-end URL.
bool reload_in_place(const std::optional<std::string>& uri, const Url& frontend);

}  // namespace corvenda

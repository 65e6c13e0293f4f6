// The main window's navigation policy: the application's own site stays in the window, other
// http(s) pages and mail and phone links go to the desktop, and a sign-in detour lets a sign-in
// flow pass through foreign identity pages in the window. Also the site tests that the other
// window policies share.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/url.h"

namespace corvenda {

using halvane::Url;

inline constexpr std::array<std::string_view, 2> MAIL_AND_PHONE_SCHEMES = {"mailto", "tel"};
inline constexpr std::array<std::string_view, 2> SIGN_IN_START_PATHS = {"/api/v1/sso/init",
                                                                        "/api/v1/auth/cp/start"};
// The server's interfaces: a same-site path under it is no application page.
inline constexpr std::string_view API_PATH_PREFIX = "/api/";

// Hands a URL to the desktop; in the program always `open_outside`.
using OpenOutside = std::function<void(const Url&)>;

struct MainNavigationPolicy {
  std::optional<Url> frontend_url;  // taken once, when the main window is built
  OpenOutside open_outside;
};

// The configured front-end URL, when there is one and it parses.
std::optional<Url> configured_frontend_url(const halvane::ApplicationContext& context);

// Same origin as the front end, or, with https on both sides, a host equal to or under the
// front end's site domain (ports not compared).
bool same_site(const Url& url, const Url& frontend);

// The front-end host without its first label when what is left still has a dot ("a.b.c" ->
// "b.c", "b.c" -> "b.c"); the host text is cut as text, whatever kind of host it is.
std::optional<std::string> site_domain(const Url& frontend);

// A same-site page whose path is not under "/api/".
bool is_app_page(const Url& url, const Url& frontend);

// True when the URL was handed to `open_outside` (the caller then blocks the navigation).
bool open_if_mail_or_tel(const Url& url, const OpenOutside& open_outside);

// Whether an http(s) navigation must leave the window. `sign_in_detour` is the detour flag,
// read and updated here; the overload without it uses the process's SIGN_IN_DETOUR.
bool must_open_outside(const Url& url, const Url& frontend, bool& sign_in_detour);
bool must_open_outside(const Url& url, const Url& frontend);  // GTK main thread only

// The main web view's navigation hook: true lets the navigation go on, false cancels it
// (after handing the URL to `open_outside` when it belongs outside). Without `open_outside`,
// the policy's own.
bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url,
                            bool& sign_in_detour, const OpenOutside& open_outside);
bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url,
                            bool& sign_in_detour);
bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url,
                            const OpenOutside& open_outside);  // GTK main thread only
bool main_navigation_policy(const MainNavigationPolicy& policy,
                            const Url& url);  // GTK main thread only

// Whether a navigation of the main window that no user's gesture started, and that belongs
// outside, may go to the desktop at all: only when the document that started it is of the
// application's site, as its Referer tells (none: the engine does not say, so no). A foreign
// document, a frame embedded in the page among them, never opens anything by itself.
bool unrequested_move_is_the_applications(const std::optional<std::string>& referrer,
                                          const Url& frontend);

}  // namespace corvenda

// Navigations of the main window to another site that nobody asked for: no user's gesture
// started them and they are no link or form (an embedded frame loading its source, a script
// moving a frame). The top frame's go to the desktop like any other foreign page; an embedded
// frame's is no request of the user's and must not open the desktop's browser by itself. Which
// frame a navigation is for the engine tells only with its response, so until then the
// navigation is held: it goes on, and its response decides.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvenda {

// Held navigations whose response has not come; beyond this the oldest is forgotten (its
// response is then used like any other).
inline constexpr std::size_t MAX_HELD_NAVIGATIONS = 16;

struct HeldNavigations {
  std::deque<std::string> urls;
};

void hold_navigation(HeldNavigations& held, std::string url);

// The end of a navigation of `url`: its response, or the top frame's load failing. True when
// it was held (the caller ignores the response, and hands the URL to the desktop when it is
// the top frame's); it is forgotten either way.
bool release_held_navigation(HeldNavigations& held, std::string_view url);

}  // namespace corvenda

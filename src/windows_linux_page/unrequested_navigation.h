// Navigations of the main window that no user's gesture started (a script moving the page or a
// frame, a frame loading its source, a refresh) and that belong outside. The engine does not
// say which frame such a navigation is for, and letting it go on to find out would cost the
// page its requests under way and send a request to the other site. So it is cancelled at
// once, and the page is asked afterwards whether a frame element names its URL: an embedded
// frame's opens nothing and shows nothing; the page's own move goes to the desktop, once.
#pragma once

#include <optional>

#include "shell/url.h"
#include "shell/window.h"
#include "windows_linux_page/navigation_policy.h"

namespace corvenda {

// Hands `url` to `open_outside` once the page has said that no frame element of it names the
// URL, and only when the application's own document started the navigation. Main thread.
void open_outside_unless_embedded(halvane::Window& window, const halvane::Navigation& navigation,
                                  const Url& url, const Url& frontend,
                                  const OpenOutside& open_outside);

}  // namespace corvenda

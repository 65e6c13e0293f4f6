// Opening a URL outside the shell: the desktop's default handler first, then desktop programs
// on a thread of their own.
#pragma once

#include <gio/gio.h>

#include <string>

#include "shell/gobject.h"
#include "shell/url.h"

namespace corvenda {

// Launches the desktop's default handler for the URL; an error when it could not.
// context may be null.
halvane::GErrorPtr launch_with_default_handler(const std::string& url, GAppLaunchContext* context);

// The default display's launch context, which gives what it starts a startup-notification
// id; null without a display. GTK main thread only.
halvane::Ref<GAppLaunchContext> display_launch_context();

// Opens the URL outside the application and never reports the outcome. url is the parsed
// URL's text, scheme its (lower-case) scheme. GTK main thread only: it uses the default
// display. Returns once the default handler was launched or the opener thread started.
void open_outside(const std::string& url, const std::string& scheme);
void open_outside(const halvane::Url& url);

}  // namespace corvenda

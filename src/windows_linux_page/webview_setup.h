// The web views' media permissions and the engine features the application needs.
#pragma once

#include "shell/app.h"
#include "shell/window.h"

namespace corvenda {

// Installs `decide_permission` as the builder's permission hook, replacing any it had.
halvane::WindowBuilder& set_permission_handler(halvane::WindowBuilder& builder, halvane::App& app);

// The verdict for one question about the page the window shows now. GTK main thread.
halvane::PermissionVerdict decide_permission(halvane::App& app, halvane::Window& window,
                                             halvane::PermissionRequestKind kind);

// Media streams on; spell checking on in Russian and English, with the dictionaries loaded
// once the web view's current load has ended. A job on the main web view.
void configure_webkit(WebKitWebView* webview);

}  // namespace corvenda

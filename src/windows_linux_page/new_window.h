// New-window requests of every page window, and the child windows they open: entity windows
// and pop-ups, with their own lighter hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/url.h"
#include "shell/window.h"

typedef struct _GAppInfo GAppInfo;
typedef struct _GAppLaunchContext GAppLaunchContext;
typedef struct _GError GError;

namespace corvenda {

// The number of the next pop-up (view-1, view-2, ...); never reset.
inline std::atomic<std::uint64_t> NEXT_POPUP_NUMBER{1};

// Installs `handle_new_window` as the builder's new-window handler, replacing any it had.
halvane::WindowBuilder& set_new_window_handler(halvane::WindowBuilder& builder, halvane::App& app);

// Decides one request and carries it out. GTK main thread.
halvane::NewWindowAnswer handle_new_window(halvane::App& app, halvane::Window& opener,
                                           const halvane::NewWindowRequest& request);

// Builds an entity window (with a label) or a pop-up (without); null when building fails.
std::shared_ptr<halvane::Window> create_child_window(halvane::App& app,
                                                     const std::optional<std::string>& label,
                                                     const halvane::NewWindowRequest& request);

// The navigation hook of child windows: only mail and phone links leave them.
bool child_navigation_policy(const std::string& url);

// The document-title hook of child windows.
void on_child_title_changed(halvane::Window& window, const std::string& title);

// The page's window.close() destroys its child window, from an idle callback.
void hook_close_signal(halvane::Window& window, WebKitWebView* webview);

// The app-mode command line for a browser's command line and a URL: each word quoted, the
// URL's "%" doubled; none when the command line does not parse or has nothing but field codes.
std::optional<std::string> app_mode_command_line(const std::string& browser_commandline,
                                                 const std::string& url);

// `g_app_info_launch` with no files; the error, or null on success.
GError* launch_app_info(GAppInfo* info, GAppLaunchContext* context);

// Opens a call link in the default browser's app mode when that browser is of the Chromium
// family; otherwise, and on every failure, hands the URL to `open_outside`.
void launch_call_app_mode(const halvane::Url& url);

}  // namespace corvenda

// Handing a sign-in's outcome to the main page: the page replaces its address with the
// return path and the result fragment, and reloads there. The outcome goes only to a page of
// the server the sign-in started from: when the main window shows anything else (a foreign
// page of a sign-in detour, another host of the site), the window is sent to the return path
// on that server instead.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/url.h"
#include "shell/window.h"
#include "sso/sign_in_result.h"

namespace corvenda {

// Any thread. Clears SIGN_IN_SCHEDULED, logs an error kind, loads the fragment. `server` is
// the origin the sign-in started from ("https://host[:port]").
void deliver_sign_in_result(const std::shared_ptr<halvane::Window>& main_webview,
                            std::string_view server, std::string_view next,
                            const SignInResult& result);

// Any thread. Evaluates SIGN_IN_RESULT_SCRIPT in the page (on the main thread) when the page
// is on `server`; otherwise, or when the script does not run to its end there, loads
// server + next + fragment in the main window.
void load_sign_in_fragment(const std::shared_ptr<halvane::Window>& main_webview,
                           std::string_view server, std::string_view next,
                           std::string_view fragment);

// The main window's first word on a navigation (main thread): false cancels one whose URL
// carries a sign-in result off the server's origin (a redirect of the page the result went
// to: the engine carries the fragment over to the redirect's target). When it carries the
// result this program delivered, the window then loads its start page instead. Such a URL
// never reaches the window's policy, which could hand it to the desktop.
bool keep_sign_in_result_home(halvane::Window& main_window, const halvane::Url& url,
                              const std::optional<halvane::Url>& frontend);

}  // namespace corvenda

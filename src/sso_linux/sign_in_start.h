// The plugin "corvenda-sso": a page's navigation to /api/v1/sso/init is cancelled and the
// sign-in runs in the user's browser instead, with PKCE; the answer comes back as a deep link
// (sso_linux/second_instance.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux_desktop/child_environment.h"
#include "linux_desktop/opener_plan.h"
#include "shell/app.h"
#include "sso/sign_in_start.h"

namespace corvenda {

inline constexpr const char* SSO_PLUGIN_NAME = "corvenda-sso";

halvane::Plugin sso_plugin();

// The plugin's navigation hook, on the main thread: false cancels the navigation.
bool sign_in_navigation_guard(halvane::Window& webview, const std::string& target);

// Has start_browser_sign_in run on the main thread (at once when called there).
halvane::Status post_sign_in_start(std::shared_ptr<halvane::Window> main_webview,
                                   SignInStart start);

// Main thread: the PKCE values, the pending entry, and the browser opened on the URL.
void start_browser_sign_in(std::shared_ptr<halvane::Window> main_webview, SignInStart start);

struct SignInOpenerJob {
  std::shared_ptr<halvane::Window> main_webview;
  std::string server;  // the origin the sign-in started from
  std::string next;
  std::string url;     // the browser sign-in URL
  std::string scheme;  // its scheme, "https"
  std::vector<OpenerCandidate> candidates;
  std::vector<EnvChange> env;
};

void sign_in_opener_thread(SignInOpenerJob job) noexcept;
void try_sign_in_openers(SignInOpenerJob job);
// opener: the program that opened the URL ("GIO" for the default handler), none for nothing.
void report_sign_in_open(const SignInOpenerJob& job, const std::optional<std::string>& opener);

}  // namespace corvenda

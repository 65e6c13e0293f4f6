#include "sso_linux/sign_in_start.h"

#include <gtk/gtk.h>

#include "lib/app_context.h"
#include "lib/log_file.h"
#include "linux_desktop/child_process.h"
#include "linux_desktop/opener.h"
#include "linux_desktop/opener_thread.h"
#include "sso_linux/sign_in_delivery.h"
#include "windows_linux_page/navigation_policy.h"

namespace corvenda {

halvane::Plugin sso_plugin() {
  halvane::Plugin plugin;
  plugin.name = SSO_PLUGIN_NAME;
  plugin.on_navigation = sign_in_navigation_guard;
  return plugin;
}

bool sign_in_navigation_guard(halvane::Window& webview, const std::string& target) {
  std::optional<std::string> current;
  if (webview.label() == MAIN_WINDOW_LABEL) {
    // The shell answers "" while the web view has no address.
    std::string url = webview.url();
    if (!url.empty()) current = std::move(url);
  }
  std::optional<SignInStart> start = sign_in_start_for(
      webview.label(), configured_frontend_url(webview.app().context()), current, target);
  if (!start) return true;
  // A start handed over and not yet begun: this navigation is cancelled without a second one.
  if (SIGN_IN_SCHEDULED.exchange(true)) return false;
  if (!post_sign_in_start(webview.shared_from_this(), std::move(*start)))
    SIGN_IN_SCHEDULED.exchange(false);
  return false;
}

halvane::Status post_sign_in_start(std::shared_ptr<halvane::Window> main_webview,
                                   SignInStart start) {
  auto job = [main_webview = std::move(main_webview), start = std::move(start)]() mutable {
    start_browser_sign_in(std::move(main_webview), std::move(start));
  };
  if (halvane::App::on_main_thread())
    job();
  else
    halvane::App::run_on_main_thread(std::move(job));
  return halvane::Status::success();
}

void start_browser_sign_in(std::shared_ptr<halvane::Window> main_webview, SignInStart start) {
  SIGN_IN_SCHEDULED.exchange(false);

  auto verifier_bytes = os_random_bytes(CODE_VERIFIER_BYTES);
  auto state_bytes = verifier_bytes ? os_random_bytes(STATE_BYTES) : std::nullopt;
  if (!verifier_bytes || !state_bytes) {
    deliver_sign_in_result(main_webview, start.origin, start.next,
                           SignInResult::error(SIGN_IN_FAILED));
    return;
  }
  PkceValues pkce = pkce_values(*verifier_bytes, *state_bytes);

  std::optional<std::string> url = browser_sign_in_url(start, pkce.code_challenge, pkce.state);
  if (!url) {
    deliver_sign_in_result(main_webview, start.origin, start.next,
                           SignInResult::error(SIGN_IN_FAILED));
    return;
  }

  remember_pending_sign_in(PENDING_SIGN_INS,
                           PendingSignIn{pkce.state, std::move(pkce.code_verifier), start.origin,
                                         start.next, start.org, start.workspace});

  std::vector<OpenerCandidate> candidates =
      opener_candidates(appimage_present(), browser_setting(), *url);
  if (!candidates.empty() && std::holds_alternative<OpenerCandidate::Gio>(candidates[0].way)) {
    halvane::GErrorPtr error = launch_with_default_handler(*url, display_launch_context().get());
    // Opened by the default handler: nothing to log or tell the page, which waits for the
    // deep link. An error is dropped and the programs get their turn.
    if (!error) return;
  }

  SignInOpenerJob job{
      std::move(main_webview), std::move(start.origin), std::move(start.next), *url, "https",
      std::move(candidates),   child_environment()};
  start_detached([job = std::move(job)]() mutable { sign_in_opener_thread(std::move(job)); });
}

void sign_in_opener_thread(SignInOpenerJob job) noexcept {
  // Nothing here throws short of running out of memory, which ends the process as a panic
  // through the terminate handler.
  try_sign_in_openers(std::move(job));
}

void try_sign_in_openers(SignInOpenerJob job) {
  report_sign_in_open(job, first_working_opener(job.candidates, job.env));
}

void report_sign_in_open(const SignInOpenerJob& job, const std::optional<std::string>& opener) {
  if (opener == "GIO") return;
  if (std::optional<std::string> line = open_result_line(job.scheme, opener)) write_log(*line);
  if (opener) return;
  write_log("sign-in through the browser: no browser opened; its link shown to open by hand");
  load_sign_in_fragment(job.main_webview, job.server, job.next, browser_sign_in_fragment(job.url));
}

}  // namespace corvenda

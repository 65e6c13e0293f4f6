#include "sso_linux/sign_in_delivery.h"

#include "lib/log_file.h"
#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/url.h"
#include "sso/sign_in_start.h"

namespace corvenda {

void deliver_sign_in_result(const std::shared_ptr<halvane::Window>& main_webview,
                            std::string_view server, std::string_view next,
                            const SignInResult& result) {
  SIGN_IN_SCHEDULED.exchange(false);
  if (const auto* error = std::get_if<SignInError>(&result.value))
    write_log(sign_in_error_line(error->kind));
  load_sign_in_fragment(main_webview, server, next, sign_in_result_fragment(result));
}

void load_sign_in_fragment(const std::shared_ptr<halvane::Window>& main_webview,
                           std::string_view server, std::string_view next,
                           std::string_view fragment) {
  if (!main_webview) return;
  std::string target(server);
  target += next;
  target += fragment;
  auto url = halvane::parse_url(target);
  // As the engine will hand it over: the parser percent-encodes some of a token's bytes.
  note_sign_in_delivery(std::string(server), url && url->fragment ? *url->fragment : "");
  halvane::eval_in_origin(
      *main_webview, std::string(server), sign_in_result_script(next, fragment),
      [window = main_webview, url = url ? url->href() : std::string()](bool ran) {
        // The fragment never goes into another page: the server's own page is loaded with it.
        if (!ran && !url.empty()) window->navigate(url);
      });
}

bool keep_sign_in_result_home(halvane::Window& main_window, const halvane::Url& url,
                              const std::optional<halvane::Url>& frontend) {
  const std::string server = sign_in_delivery_server();
  if (sign_in_result_stays_home(url, frontend, server)) return true;
  // A page's or frame's own address with a made-up result is only cancelled: a foreign frame
  // could otherwise send the main window to its start page whenever it liked.
  if (!is_delivered_sign_in_result(url)) return false;
  std::string start = frontend ? frontend->href() : server.empty() ? "" : server + "/";
  if (start.empty()) return false;
  // Not from inside the engine's decision: the start page is loaded once it has been answered.
  halvane::App::run_on_main_thread(
      [window = main_window.weak_from_this(), start = std::move(start)] {
        if (auto main = window.lock()) main->navigate(start);
      });
  return false;
}

}  // namespace corvenda

#include "sso_linux/sign_in_delivery.h"

#include "lib/log_file.h"
#include "sso/sign_in_start.h"

namespace corvenda {

void deliver_sign_in_result(const std::shared_ptr<halvane::Window>& main_webview,
                            std::string_view next, const SignInResult& result) {
  SIGN_IN_SCHEDULED.exchange(false);
  if (const auto* error = std::get_if<SignInError>(&result.value))
    write_log(sign_in_error_line(error->kind));
  load_sign_in_fragment(main_webview, next, sign_in_result_fragment(result));
}

void load_sign_in_fragment(const std::shared_ptr<halvane::Window>& main_webview,
                           std::string_view next, std::string_view fragment) {
  if (!main_webview) return;
  main_webview->eval(sign_in_result_script(next, fragment));
}

}  // namespace corvenda

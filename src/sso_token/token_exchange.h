// Exchanging the deep link's code and the PKCE verifier for an access token at the server the
// sign-in started from; the result goes to the main page.
#pragma once

#include <memory>
#include <string>

#include "shell/window.h"
#include "sso/deep_link.h"

namespace corvenda {

// Any thread. Runs exchange_sign_in_code on the task runtime's blocking pool; does not wait.
void spawn_token_exchange(std::shared_ptr<halvane::Window> main_window, std::string code_verifier,
                          std::string server, std::string next, SignInOutcome outcome);

// Blocks for up to TOKEN_REQUEST_TIMEOUT; never on the main thread. Ends with
// deliver_sign_in_result.
void exchange_sign_in_code(const std::shared_ptr<halvane::Window>& main_window,
                           const std::string& code_verifier, const std::string& server,
                           const std::string& next, const SignInOutcome& outcome);

}  // namespace corvenda

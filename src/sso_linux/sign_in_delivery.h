// Handing a sign-in's outcome to the main page: the page replaces its address with the
// return path and the result fragment, and reloads there.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/window.h"
#include "sso/sign_in_result.h"

namespace corvenda {

// Any thread. Clears SIGN_IN_SCHEDULED, logs an error kind, loads the fragment.
void deliver_sign_in_result(const std::shared_ptr<halvane::Window>& main_webview,
                            std::string_view next, const SignInResult& result);

// Any thread. Evaluates SIGN_IN_RESULT_SCRIPT in the page (on the main thread); an error of
// the evaluation is dropped.
void load_sign_in_fragment(const std::shared_ptr<halvane::Window>& main_webview,
                           std::string_view next, std::string_view fragment);

}  // namespace corvenda

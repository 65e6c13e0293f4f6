#include "sso/sign_in_result.h"

#include <nlohmann/json.hpp>

#include "shell/url.h"

namespace corvenda {

std::optional<std::string_view> sign_in_error_kind(std::string_view text) {
  for (std::string_view kind : SIGN_IN_ERROR_KINDS) {
    if (kind == text) return kind;
  }
  return std::nullopt;
}

std::string sign_in_result_fragment(const SignInResult& result) {
  if (const auto* token = std::get_if<SignInToken>(&result.value)) {
    return "#access_token=" + token->access_token +
           "&token_type=Bearer&expires_at=" + std::to_string(token->expires_at);
  }
  return "#sso_error=" + std::get<SignInError>(result.value).kind;
}

std::string browser_sign_in_fragment(std::string_view browser_url) {
  return "#" + halvane::serialize_form_urlencoded({{"sso_error", std::string(SIGN_IN_BROWSER)},
                                                   {"sso_link", std::string(browser_url)}});
}

std::string json_string_literal(std::string_view text) {
  try {
    // Compact, non-ASCII and "/" unchanged, control characters as \b \t \n \f \r or \u00xx.
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return "\"/\"";
  }
}

std::string sign_in_result_script(std::string_view next, std::string_view fragment) {
  std::string target(next);
  target += fragment;
  return std::string(SIGN_IN_RESULT_SCRIPT.before) + json_string_literal(target) +
         std::string(SIGN_IN_RESULT_SCRIPT.after);
}

std::string sign_in_error_line(std::string_view kind) {
  return "sign-in through the system window: " + std::string(kind);
}

}  // namespace corvenda

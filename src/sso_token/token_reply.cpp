#include "sso_token/token_reply.h"

#include <nlohmann/json.hpp>

namespace corvenda {

std::string token_request_body(const TokenRequest& request) {
  nlohmann::ordered_json body;
  body["code"] = request.code;
  body["code_verifier"] = request.code_verifier;
  // Both texts come from a parsed URL and from base64url, so they are UTF-8; should one not
  // be, the replacement character stands in rather than the writer failing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<TokenReply> parse_token_reply(std::string_view body) {
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  auto token = reply.find("access_token");
  auto expires = reply.find("expires_at");
  if (token == reply.end() || !token->is_string()) return std::nullopt;
  if (expires == reply.end()) return std::nullopt;
  // The parser keeps integers written without fraction or exponent as integers; a value
  // beyond 64 unsigned bits becomes a float and is refused with the others.
  std::uint64_t expires_at;
  if (expires->is_number_unsigned()) {
    expires_at = expires->get<std::uint64_t>();
  } else if (expires->is_number_integer() && expires->get<std::int64_t>() == 0) {
    expires_at = 0;  // "-0"
  } else {
    return std::nullopt;
  }
  return TokenReply{token->get<std::string>(), expires_at};
}

SignInResult token_exchange_result(long status, std::string_view body) {
  if (status >= 200 && status <= 299) {
    if (auto reply = parse_token_reply(body))
      return SignInResult::token(std::move(reply->access_token), reply->expires_at);
    return SignInResult::error(SIGN_IN_FAILED);
  }
  if (status >= 400 && status <= 499) return SignInResult::error(SIGN_IN_EXPIRED);
  return SignInResult::error(SIGN_IN_FAILED);
}

}  // namespace corvenda

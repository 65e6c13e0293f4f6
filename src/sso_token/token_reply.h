// The token exchange's request body and the reading of the server's answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sso/sign_in_result.h"

namespace corvenda {

inline constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT{20};
inline constexpr std::string_view TOKEN_PATH = "/api/v1/sso/app/token";

// What the token exchange sends: the deep link's code and the sign-in's PKCE verifier.
struct TokenRequest {
  std::string code;
  std::string code_verifier;
};

// The request's body: {"code":"...","code_verifier":"..."}, compact, in this order.
std::string token_request_body(const TokenRequest& request);

// What a 2xx answer must hold: an object with a string access_token (any length) and an
// expires_at that is a non-negative integer fitting 64 bits, written without fraction or
// exponent. Other members are ignored.
struct TokenReply {
  std::string access_token;
  std::uint64_t expires_at = 0;
  bool operator==(const TokenReply&) const = default;
};

// None for a body that is not such an object.
std::optional<TokenReply> parse_token_reply(std::string_view body);

// The result of an answer: 2xx with a valid TokenReply is the token, 2xx otherwise "failed",
// 4xx "expired", every other status "failed".
SignInResult token_exchange_result(long status, std::string_view body);

}  // namespace corvenda

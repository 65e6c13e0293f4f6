// The token exchange's request body and the reading of the server's answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sso/sign_in_result.h"

namespace corvenda {

inline constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT{20};
inline constexpr std::string_view TOKEN_PATH = "/api/v1/sso/app/token";

// TokenRequest's body: {"code":"...","code_verifier":"..."}, compact, in this order.
std::string token_request_body(std::string_view code, std::string_view code_verifier);

// TokenReply: an object with a string access_token and an expires_at that is a non-negative
// integer fitting 64 bits, written without fraction or exponent. None for anything else.
std::optional<SignInToken> parse_token_reply(std::string_view body);

// The result of an answer: 2xx with a valid TokenReply is the token, 2xx otherwise "failed",
// 4xx "expired", every other status "failed".
SignInResult token_exchange_result(long status, std::string_view body);

}  // namespace corvenda

// The end of every browser sign-in: the outcome, written into the fragment of the page's
// return path, and the script that puts the page there. Pure texts; the delivery itself is in
// sso_linux/sign_in_delivery.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/url.h"

namespace corvenda {

inline constexpr std::array<std::string_view, 5> SIGN_IN_ERROR_KINDS = {
    "cancelled", "provider", "expired", "denied", "failed"};

// The kinds this program produces itself.
inline constexpr std::string_view SIGN_IN_EXPIRED = "expired";
inline constexpr std::string_view SIGN_IN_FAILED = "failed";
// No browser could be opened; never passes through deliver_sign_in_result.
inline constexpr std::string_view SIGN_IN_BROWSER = "browser";

// The entry of SIGN_IN_ERROR_KINDS equal to the text (exactly, case included), or none.
std::optional<std::string_view> sign_in_error_kind(std::string_view text);

struct SignInToken {
  std::string access_token;
  std::uint64_t expires_at = 0;
  bool operator==(const SignInToken&) const = default;
};

struct SignInError {
  std::string kind;  // one of SIGN_IN_ERROR_KINDS
  bool operator==(const SignInError&) const = default;
};

struct SignInResult {
  std::variant<SignInToken, SignInError> value;

  static SignInResult error(std::string_view kind) { return {SignInError{std::string(kind)}}; }
  static SignInResult token(std::string access_token, std::uint64_t expires_at) {
    return {SignInToken{std::move(access_token), expires_at}};
  }
  bool operator==(const SignInResult&) const = default;
};

// SignInResultFragment, success and error forms: "#access_token=TOKEN&token_type=Bearer&
// expires_at=N" with the token exactly as received, or "#sso_error=KIND".
std::string sign_in_result_fragment(const SignInResult& result);

// SignInResultFragment, the form for "no browser could be opened":
// "#sso_error=browser&sso_link=" and the form-encoded browser sign-in URL.
std::string browser_sign_in_fragment(std::string_view browser_url);

// The text as a JSON string literal, or the literal of "/" when the JSON writer refuses it
// (text that is not UTF-8).
std::string json_string_literal(std::string_view text);

// SIGN_IN_RESULT_SCRIPT: these two texts around the JSON string literal of next + fragment.
struct SignInResultScript {
  std::string_view before;
  std::string_view after;
};
inline constexpr SignInResultScript SIGN_IN_RESULT_SCRIPT = {"history.replaceState(null, \"\", ",
                                                             "); location.reload();"};

// SIGN_IN_RESULT_SCRIPT for the return path and fragment:
// history.replaceState(null, "", "NEXT#FRAGMENT"); location.reload();
std::string sign_in_result_script(std::string_view next, std::string_view fragment);

// The log line of an error kind: "sign-in through the system window: KIND".
std::string sign_in_error_line(std::string_view kind);

// Whether the URL's fragment holds a sign-in result: a pair "access_token=" or "sso_error="
// at its start or after any "&" or "#" in it.
bool carries_sign_in_result(const halvane::Url& url);

// Whether the main window may go to the URL as far as sign-in results go: a URL that carries
// one stays on the origin of the server the latest result went to (`server`, an origin's
// serialisation; empty before any) or on the front end's. The engine carries a fragment over
// to a redirect's target, so a server's redirect would otherwise hand the token on.
bool sign_in_result_stays_home(const halvane::Url& url, const std::optional<halvane::Url>& frontend,
                               std::string_view server);

// The origin of the server the latest sign-in result was delivered from (empty before any),
// and that result's fragment as the URL parser writes it (without "#"), kept as a digest only.
// Any thread.
void note_sign_in_delivery(std::string server, std::string_view fragment);
std::string sign_in_delivery_server();

// Whether the URL carries the fragment of the latest result this program delivered: only then
// is a navigation to it the delivery's own (a redirect the engine carried the fragment over
// to), and not a page's or frame's made-up address. Any thread.
bool is_delivered_sign_in_result(const halvane::Url& url);

}  // namespace corvenda

// Starting a browser sign-in: which navigation starts one, the PKCE values (RFC 7636, S256),
// the URL the browser opens, and the register of sign-ins waiting for their deep link.
// Pure decisions and process-wide state; the GTK side is sso_linux/sign_in_start.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/url.h"

namespace corvenda {

inline constexpr std::string_view SIGN_IN_INIT_PATH = "/api/v1/sso/init";
inline constexpr std::string_view BROWSER_SIGN_IN_PATH = "/api/v1/sso/app/init";
inline constexpr std::string_view SIGN_IN_REDIRECT_URI = "corvenda://sso";
inline constexpr std::size_t CODE_VERIFIER_BYTES = 32;
inline constexpr std::size_t STATE_BYTES = 16;

struct SignInStart {
  std::string origin;  // "https://host" with ":port" only when not 443
  std::string next;    // a safe local return path, else "/"
  std::optional<std::string> org;
  std::optional<std::string> workspace;
  bool operator==(const SignInStart&) const = default;
};

// The decoded value of the first query pair whose decoded key is `key`; none without a query
// or such a pair.
std::optional<std::string> query_value(const halvane::Url& url, std::string_view key);

// The value without its fragment, when that is a local path ("/" first, not "//", no "\"
// anywhere) that, read by the URL parser against `base` (the page it returns to), stays on the
// origin of `base` and is an application page there (not under "/api/"); else "/". The parser
// drops tabs and line breaks, so "/\t/other" would leave through the second test.
std::string safe_next(const std::optional<std::string>& value, const halvane::Url& base);

// Steps of the sign-in guard that decide without side effects: the SignInStart when a
// navigation of the web view labelled `label`, showing `current_url` (none when the shell
// could not say), to `target` is a browser sign-in to start; none when it goes ahead.
// With a configured front end, only a target on the application's site (same_site) starts
// one: a foreign page shown during a sign-in detour must not have the shell send a code and
// verifier to its server and put the answer into the application's page.
std::optional<SignInStart> sign_in_start_for(std::string_view label,
                                             const std::optional<halvane::Url>& frontend,
                                             const std::optional<std::string>& current_url,
                                             std::string_view target);

// base64url without "=" padding.
std::string base64url(const std::uint8_t* bytes, std::size_t length);
std::string base64url(const std::vector<std::uint8_t>& bytes);

// S256: base64url of SHA-256 over the verifier's ASCII text.
std::string pkce_code_challenge(std::string_view code_verifier);

// Bytes from the operating system's random source; none when it cannot give them.
std::optional<std::vector<std::uint8_t>> os_random_bytes(std::size_t count);

struct PkceValues {
  std::string code_verifier;   // 43 characters
  std::string code_challenge;  // 43 characters
  std::string state;           // 22 characters
};

// The values from 32 and 16 random bytes.
PkceValues pkce_values(const std::vector<std::uint8_t>& verifier_bytes,
                       const std::vector<std::uint8_t>& state_bytes);

// Appends (key, value) when the value is present.
void push_optional_pair(halvane::FormPairs& pairs, std::string_view key,
                        const std::optional<std::string>& value);

// The query of the URL the browser opens, in this order: redirect_uri, code_challenge,
// code_challenge_method, state, then org and workspace when present.
using BrowserSignInQuery = halvane::FormPairs;
BrowserSignInQuery browser_sign_in_query(const SignInStart& start, std::string_view code_challenge,
                                         std::string_view state);

// origin + "/api/v1/sso/app/init" with the BrowserSignInQuery, form-encoded. None when the
// origin does not make a URL.
std::optional<std::string> browser_sign_in_url(const SignInStart& start,
                                               std::string_view code_challenge,
                                               std::string_view state);

struct PendingSignIn {
  std::string state;
  std::string code_verifier;
  std::string server;
  std::string next;
  std::optional<std::string> org;
  std::optional<std::string> workspace;
};

inline constexpr std::size_t MAX_PENDING_SIGN_INS = 4;

// Sign-ins waiting for their deep link, oldest first. Memory only, never written anywhere.
struct PendingSignIns {
  std::mutex lock;
  std::vector<PendingSignIn> entries;
};

// Any thread. Appends; when 4 or more were waiting, the oldest is forgotten.
void remember_pending_sign_in(PendingSignIns& pending, PendingSignIn entry);

// Any thread. Removes and returns the first entry whose state equals `state` byte for byte.
std::optional<PendingSignIn> take_pending_sign_in(PendingSignIns& pending, std::string_view state);

// The process's register, shared by the sign-in start (main thread) and the deep link
// (the single-instance guard's thread); each takes only its lock.
extern PendingSignIns PENDING_SIGN_INS;

// True while a start has been handed to the main thread and has not begun. Written only with
// exchange (sequentially consistent).
extern std::atomic<bool> SIGN_IN_SCHEDULED;

}  // namespace corvenda

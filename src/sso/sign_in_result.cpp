/*
 * Builds the texts that hand a sign-in result back to the page (fragment, navigation script, log
 * line) and decides whether a URL carrying a result may be visited. It also keeps a process-wide
 * record of the latest delivery, its server origin and a digest of its fragment, guarded by one
 * mutex. note_sign_in_delivery writes that record; sign_in_delivery_server and
 * is_delivered_sign_in_result read it from any thread.
 */
#include "sso/sign_in_result.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/url.h"

namespace corvenda {
namespace {

using FragmentDigest = std::array<unsigned char, crypto_hash_sha256_BYTES>;

// Both fields change together under `lock`; note_sign_in_delivery is the only writer.
struct DeliveryServer {
  std::mutex lock;
  std::string origin;
  // A digest rather than the fragment: the token is kept no longer than its delivery needs.
  std::optional<FragmentDigest> fragment;
};

// Unkeyed SHA-256 of the raw bytes, so the same fragment always gives the same digest and
// comparing digests compares fragments.
FragmentDigest fragment_digest(std::string_view fragment) {
  FragmentDigest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(fragment.data()),
                     fragment.size());
  return digest;
}

// A function-local static, built on first use; C++ makes that first construction thread-safe.
DeliveryServer& delivery_server() {
  static DeliveryServer server;
  return server;
}

}  // namespace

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

// For example, text holding bytes that are not valid UTF-8 makes dump throw, and the caller gets
// "/" instead.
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
  // With next "/home" and fragment "#sso_error=failed" this gives: history.replaceState(null, "",
  // "/home#sso_error=failed"); location.reload();
  return std::string(SIGN_IN_RESULT_SCRIPT.before) + json_string_literal(target) +
         std::string(SIGN_IN_RESULT_SCRIPT.after);
}

std::string sign_in_error_line(std::string_view kind) {
  return "sign-in through the system window: " + std::string(kind);
}

bool carries_sign_in_result(const halvane::Url& url) {
  if (!url.fragment) return false;
  // Anywhere a reader of the fragment could find one: at its start, or after "&" or a further
  // "#" (a fragment the address had before the result was joined to it).
  const std::string_view fragment = *url.fragment;
  std::size_t start = 0;
  // Using <= still checks the empty piece after a trailing separator. For "a=1#access_token=x",
  // the first piece is "a=1", then start becomes 4 and "access_token=x" matches. A missing
  // separator gives npos, which min clamps to the end.
  while (start <= fragment.size()) {
    const std::size_t end = std::min(fragment.find_first_of("&#", start), fragment.size());
    const std::string_view pair = fragment.substr(start, end - start);
    if (pair.starts_with("access_token=") || pair.starts_with("sso_error=")) return true;
    start = end + 1;
  }
  return false;
}

bool sign_in_result_stays_home(const halvane::Url& url, const std::optional<halvane::Url>& frontend,
                               std::string_view server) {
  if (!carries_sign_in_result(url)) return true;
  const halvane::Origin origin = halvane::url_origin(url);
  if (frontend && halvane::same_origin(origin, halvane::url_origin(*frontend))) return true;
  // An empty server, before any delivery, never matches, and neither does an opaque origin.
  return !server.empty() && !origin.opaque && origin.serialize() == server;
}

void note_sign_in_delivery(std::string server, std::string_view fragment) {
  // The digest is computed before taking the lock, so the fragment is hashed outside the critical
  // section.
  FragmentDigest digest = fragment_digest(fragment);
  DeliveryServer& delivery = delivery_server();
  std::lock_guard<std::mutex> hold(delivery.lock);
  delivery.origin = std::move(server);
  delivery.fragment = digest;
}

std::string sign_in_delivery_server() {
  DeliveryServer& delivery = delivery_server();
  std::lock_guard<std::mutex> hold(delivery.lock);
  return delivery.origin;
}

bool is_delivered_sign_in_result(const halvane::Url& url) {
  if (!carries_sign_in_result(url)) return false;
  FragmentDigest digest = fragment_digest(*url.fragment);
  DeliveryServer& delivery = delivery_server();
  std::lock_guard<std::mutex> hold(delivery.lock);
  // Always false before the first delivery; sodium_memcmp compares the digests in constant time.
  return delivery.fragment &&
         sodium_memcmp(delivery.fragment->data(), digest.data(), digest.size()) == 0;
}

}  // namespace corvenda

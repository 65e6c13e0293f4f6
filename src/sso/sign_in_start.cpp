#include "sso/sign_in_start.h"

// SHA-256 and base64url come from libsodium, the program's cryptography library: it needs no
// GLib, so the PKCE values stay in the display-free core with their unit tests.
#include <sodium.h>
#include <sys/random.h>

#include <cerrno>

#include "lib/app_context.h"
#include "windows_linux_page/navigation_policy.h"

namespace corvenda {

PendingSignIns PENDING_SIGN_INS;
std::atomic<bool> SIGN_IN_SCHEDULED{false};

std::optional<std::string> query_value(const halvane::Url& url, std::string_view key) {
  if (!url.query) return std::nullopt;
  for (auto& [name, value] : halvane::parse_form_urlencoded(*url.query)) {
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

std::string safe_next(const std::optional<std::string>& value, const halvane::Url& base) {
  if (!value) return "/";
  // The result is the only fragment of the address loaded: a fragment of the return path's own
  // would come first, and a redirect of the server's would carry both along.
  const std::string path = value->substr(0, value->find('#'));
  if (path.empty() || path[0] != '/' || path.starts_with("//") ||
      path.find('\\') != std::string::npos)
    return "/";
  auto resolved = halvane::parse_url(path, &base);
  if (!resolved || !halvane::same_origin(halvane::url_origin(*resolved), halvane::url_origin(base)))
    return "/";
  // The server's interfaces are no page to return to: one that redirects (a sign-in start
  // does) would take the result with it.
  if (resolved->pathname().starts_with(API_PATH_PREFIX)) return "/";
  return path;
}

std::optional<SignInStart> sign_in_start_for(std::string_view label,
                                             const std::optional<halvane::Url>& frontend,
                                             const std::optional<std::string>& current_url,
                                             std::string_view target_text) {
  if (label != MAIN_WINDOW_LABEL) return std::nullopt;
  if (!current_url) return std::nullopt;
  auto target = halvane::parse_url(target_text);
  if (!target || target->has_opaque_path() || target->pathname() != SIGN_IN_INIT_PATH)
    return std::nullopt;
  // A page whose address cannot be read as a URL has no origin that a target could share.
  auto current = halvane::parse_url(*current_url);
  if (!current) return std::nullopt;
  halvane::Origin origin = halvane::url_origin(*target);
  if (!halvane::same_origin(origin, halvane::url_origin(*current))) return std::nullopt;
  if (target->scheme != "https") return std::nullopt;
  if (frontend && !same_site(*target, *frontend)) return std::nullopt;
  if (query_value(*target, "reauth") == "1") return std::nullopt;
  return SignInStart{origin.serialize(), safe_next(query_value(*target, "next"), *target),
                     query_value(*target, "org"), query_value(*target, "workspace")};
}

std::string base64url(const std::uint8_t* bytes, std::size_t length) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(length, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, length, variant);
  out.resize(out.find('\0'));
  return out;
}

std::string base64url(const std::vector<std::uint8_t>& bytes) {
  return base64url(bytes.data(), bytes.size());
}

std::string pkce_code_challenge(std::string_view code_verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(code_verifier.data()),
                     code_verifier.size());
  return base64url(digest, sizeof digest);
}

std::optional<std::vector<std::uint8_t>> os_random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

PkceValues pkce_values(const std::vector<std::uint8_t>& verifier_bytes,
                       const std::vector<std::uint8_t>& state_bytes) {
  PkceValues values;
  values.code_verifier = base64url(verifier_bytes);
  values.code_challenge = pkce_code_challenge(values.code_verifier);
  values.state = base64url(state_bytes);
  return values;
}

void push_optional_pair(halvane::FormPairs& pairs, std::string_view key,
                        const std::optional<std::string>& value) {
  if (value) pairs.emplace_back(std::string(key), *value);
}

BrowserSignInQuery browser_sign_in_query(const SignInStart& start, std::string_view code_challenge,
                                         std::string_view state) {
  BrowserSignInQuery pairs = {
      {"redirect_uri", std::string(SIGN_IN_REDIRECT_URI)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
  };
  push_optional_pair(pairs, "org", start.org);
  push_optional_pair(pairs, "workspace", start.workspace);
  return pairs;
}

std::optional<std::string> browser_sign_in_url(const SignInStart& start,
                                               std::string_view code_challenge,
                                               std::string_view state) {
  auto url = halvane::parse_url(start.origin + std::string(BROWSER_SIGN_IN_PATH));
  if (!url || url->has_opaque_path()) return std::nullopt;
  url->query =
      halvane::serialize_form_urlencoded(browser_sign_in_query(start, code_challenge, state));
  return url->href();
}

void remember_pending_sign_in(PendingSignIns& pending, PendingSignIn entry) {
  std::lock_guard<std::mutex> hold(pending.lock);
  const bool full = pending.entries.size() >= MAX_PENDING_SIGN_INS;
  pending.entries.push_back(std::move(entry));
  if (full) pending.entries.erase(pending.entries.begin());
}

std::optional<PendingSignIn> take_pending_sign_in(PendingSignIns& pending, std::string_view state) {
  std::lock_guard<std::mutex> hold(pending.lock);
  for (auto it = pending.entries.begin(); it != pending.entries.end(); ++it) {
    if (it->state == state) {
      PendingSignIn found = std::move(*it);
      pending.entries.erase(it);
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace corvenda

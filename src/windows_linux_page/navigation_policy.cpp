#include "windows_linux_page/navigation_policy.h"

#include <algorithm>
#include <atomic>

namespace corvenda {
namespace {

// Set when the window reaches a sign-in start path of its own site, cleared by the next
// application page off the bare domain. Read and written only on the GTK main thread, inside
// the web view's policy decision; the atomic only keeps that free of data races.
std::atomic<bool> SIGN_IN_DETOUR{false};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::optional<Url> configured_frontend_url(const halvane::ApplicationContext& context) {
  if (!context.config.frontend_url) return std::nullopt;
  return halvane::parse_url(*context.config.frontend_url);
}

std::optional<std::string> site_domain(const Url& frontend) {
  if (!frontend.host) return std::nullopt;
  const std::string& host = *frontend.host;
  const std::size_t dot = host.find('.');
  if (dot == std::string::npos) return host;
  std::string rest = host.substr(dot + 1);
  if (rest.find('.') != std::string::npos) return rest;
  return host;
}

bool same_site(const Url& url, const Url& frontend) {
  if (halvane::same_origin(halvane::url_origin(url), halvane::url_origin(frontend))) return true;
  if (url.scheme != "https" || frontend.scheme != "https" || !url.host) return false;
  const auto domain = site_domain(frontend);
  if (!domain) return false;
  const std::string& host = *url.host;
  return host == *domain || (host.size() > domain->size() && host.ends_with(*domain) &&
                             host[host.size() - domain->size() - 1] == '.');
}

bool is_app_page(const Url& url, const Url& frontend) {
  return same_site(url, frontend) && !url.pathname().starts_with(API_PATH_PREFIX);
}

bool open_if_mail_or_tel(const Url& url, const OpenOutside& open_outside) {
  if (!is_one_of(url.scheme, MAIL_AND_PHONE_SCHEMES)) return false;
  open_outside(url);
  return true;
}

bool must_open_outside(const Url& url, const Url& frontend, bool& sign_in_detour) {
  // about:, data:, blob: and every other scheme stay in place.
  if (url.scheme != "http" && url.scheme != "https") return false;
  if (!same_site(url, frontend)) return !sign_in_detour;
  // The main window's hook runs before the sign-in guard, so the detour starts even when the
  // guard then cancels this navigation.
  if (is_one_of(url.pathname(), SIGN_IN_START_PATHS)) {
    sign_in_detour = true;
    return false;
  }
  if (!is_app_page(url, frontend)) return false;
  // Back on an application page: the detour ends, unless the page is on the bare domain
  // (a front end on a sub-domain may pass through its parent domain while signing in).
  std::optional<std::string> bare_domain = site_domain(frontend);
  if (bare_domain == frontend.host) bare_domain.reset();
  if (url.host != bare_domain) sign_in_detour = false;
  return false;
}

bool must_open_outside(const Url& url, const Url& frontend) {
  bool detour = SIGN_IN_DETOUR.load(std::memory_order_relaxed);
  const bool outside = must_open_outside(url, frontend, detour);
  SIGN_IN_DETOUR.store(detour, std::memory_order_relaxed);
  return outside;
}

bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url,
                            bool& sign_in_detour, const OpenOutside& open_outside) {
  if (open_if_mail_or_tel(url, open_outside)) return false;
  if (!policy.frontend_url) return true;
  if (must_open_outside(url, *policy.frontend_url, sign_in_detour)) {
    open_outside(url);
    return false;
  }
  return true;
}

bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url,
                            bool& sign_in_detour) {
  return main_navigation_policy(policy, url, sign_in_detour, policy.open_outside);
}

bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url,
                            const OpenOutside& open_outside) {
  bool detour = SIGN_IN_DETOUR.load(std::memory_order_relaxed);
  const bool allow = main_navigation_policy(policy, url, detour, open_outside);
  SIGN_IN_DETOUR.store(detour, std::memory_order_relaxed);
  return allow;
}

bool main_navigation_policy(const MainNavigationPolicy& policy, const Url& url) {
  return main_navigation_policy(policy, url, policy.open_outside);
}

bool unrequested_move_is_the_applications(const std::optional<std::string>& referrer,
                                          const Url& frontend) {
  if (!referrer) return false;
  auto document = halvane::parse_url(*referrer);
  return document && same_site(*document, frontend);
}

}  // namespace corvenda

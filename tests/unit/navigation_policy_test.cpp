/*
 * Tests the rules that decide whether a navigation stays in the app window or is opened outside,
 * all judged against a front-end URL. site_domain cuts a host down to its site, and same_site and
 * is_app_page compare a URL with the front end. must_open_outside and main_navigation_policy also
 * take a sign-in detour flag that lasts from one call to the next. The referrer check and
 * configured_frontend_url are tested on their own.
 */
#include "windows_linux_page/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/app_context.h"

namespace corvenda {
namespace {

// A URL that fails to parse is recorded as a test failure, and a default Url is returned so the
// loop over the table still runs.
Url url_of(const char* text) {
  auto url = halvane::parse_url(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

// The first label is dropped: a.b.c gives b.c and x.a.b.c gives a.b.c. A two-label host such as
// b.c stays whole, as do IPv6 and localhost hosts. A URL with no host gives no domain.
TEST(NavigationPolicyTest, SiteDomain) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://a.b.c/", "b.c"},
      {"https://b.c/", "b.c"},
      {"https://x.a.b.c/", "a.b.c"},
      {"https://10.1.2.3/", "1.2.3"},  // an address is cut like a domain
      {"https://[::1]/", "[::1]"},
      {"http://localhost:8080/", "localhost"},
      {"https://a.b.c./", "b.c."},  // the trailing dot stays
      {"about:blank", std::nullopt},
  };
  for (const auto& [frontend, domain] : cases)
    EXPECT_EQ(site_domain(url_of(frontend)), domain) << frontend;
}

// For two URLs to be the same site, the scheme must match (http and wss differ from https) and the
// host must fall under the front end's site domain. A blob URL is judged by its inner origin. With
// the http localhost front end the port must match, and a host under localhost does not count.
// Addresses compare after parsing, and a trailing dot matters. is_app_page also requires a path
// outside "/api/".
TEST(NavigationPolicyTest, SameSiteAndAppPages) {
  struct Case {
    const char* frontend;
    const char* url;
    bool same_site;
    bool app_page;
  };
  const Case cases[] = {
      {"https://a.b.c", "https://a.b.c/chat", true, true},
      {"https://a.b.c", "https://a.b.c:443/", true, true},
      {"https://a.b.c", "https://f.b.c/x", true, true},
      {"https://a.b.c", "https://b.c/", true, true},
      {"https://a.b.c", "https://a.b.c:8443/", true, true},  // ports not compared for https
      {"https://a.b.c", "https://xb.c/", false, false},
      {"https://a.b.c", "https://b.c.o.d/", false, false},
      {"https://a.b.c", "http://a.b.c/", false, false},
      {"https://a.b.c", "wss://a.b.c/", false, false},
      {"https://a.b.c", "blob:https://a.b.c/5e1f", true, true},
      {"https://a.b.c", "about:blank", false, false},
      // Paths: only what begins with the five bytes "/api/" is not a page.
      {"https://a.b.c", "https://a.b.c/api", true, true},
      {"https://a.b.c", "https://a.b.c/api/", true, false},
      {"https://a.b.c", "https://a.b.c/api/x?y", true, false},
      {"https://a.b.c", "https://f.b.c/api/x", true, false},
      {"https://a.b.c", "https://a.b.c/apix", true, true},
      {"https://a.b.c", "https://a.b.c/API/x", true, true},
      {"https://b.c", "https://w.b.c/", true, true},
      {"https://b.c", "https://a.b.c/", true, true},
      {"https://b.c", "https://c/", false, false},
      {"https://10.1.2.3", "https://5.1.2.3/", true, true},
      {"https://10.1.2.3", "https://0xa.1.2.3/", true, true},  // the same address
      {"https://10.1.2.3", "http://10.1.2.3/", false, false},
      {"https://[::1]", "https://[0::1]:8443/", true, true},
      {"https://[::1]", "https://[::2]/", false, false},
      {"http://localhost:8080", "http://localhost:8080/x", true, true},
      {"http://localhost:8080", "http://LOCALHOST:8080/", true, true},
      {"http://localhost:8080", "http://localhost/", false, false},
      {"http://localhost:8080", "https://localhost:8080/", false, false},
      {"http://localhost:8080", "http://a.localhost:8080/", false, false},
      {"https://a.b.c.", "https://f.b.c./", true, true},
      {"https://a.b.c.", "https://f.b.c/", false, false},
      {"https://a.b.c.", "https://a.b.c/", false, false},
  };
  for (const auto& c : cases) {
    const Url frontend = url_of(c.frontend), url = url_of(c.url);
    EXPECT_EQ(same_site(url, frontend), c.same_site) << c.frontend << " " << c.url;
    EXPECT_EQ(is_app_page(url, frontend), c.app_page) << c.frontend << " " << c.url;
  }
}

// One navigation after another, each with the answer and the detour flag it leaves.
struct Step {
  const char* url;
  // Expected answer of must_open_outside for this URL.
  bool open_outside;
  // Expected value of the flag after the call.
  bool detour_after;
};

// The detour flag starts false and is passed by reference, so each step sees what the previous
// step left.
void run_steps(const char* frontend_text, const std::vector<Step>& steps) {
  const Url frontend = url_of(frontend_text);
  bool detour = false;
  for (const auto& step : steps) {
    EXPECT_EQ(must_open_outside(url_of(step.url), frontend, detour), step.open_outside)
        << frontend_text << " " << step.url;
    EXPECT_EQ(detour, step.detour_after) << frontend_text << " " << step.url;
  }
}

// Trace: a foreign login before any detour opens outside. "/api/v1/sso/init?next=/" starts a
// detour, but "/api/v1/sso/init/" with a trailing slash does not. During the detour, foreign
// pages, http callbacks, the bare domain and API paths stay in the window and keep the flag. A
// page on the front end's host ends it. "/api/v1/auth/cp/start" on another host of the site also
// starts a detour, and about:blank does not end one.
TEST(NavigationPolicyTest, SignInDetourOnASubDomain) {
  run_steps("https://a.b.c", {
                                 {"https://i.o.d/login", true, false},
                                 {"https://a.b.c/api/v1/sso/init/", false, false},
                                 {"https://a.b.c/api/v1/sso/init?next=/", false, true},
                                 {"https://i.o.d/login", false, true},
                                 {"http://i.o.d/callback", false, true},
                                 {"https://b.c/welcome", false, true},  // the bare domain
                                 {"https://a.b.c/api/v1/me", false, true},
                                 {"https://a.b.c/", false, false},
                                 {"https://i.o.d/login", true, false},
                                 {"https://f.b.c/api/v1/auth/cp/start", false, true},
                                 {"about:blank", false, true},
                                 {"https://f.b.c/", false, false},
                             });
}

// Here a page on w.b.c ends the detour as well, and once it has ended the foreign page x.y goes
// outside again.
TEST(NavigationPolicyTest, SignInDetourOnTheBareDomain) {
  // With the front end on b.c there is no separate bare domain: every page ends the detour.
  run_steps("https://b.c", {
                               {"https://b.c/api/v1/sso/init", false, true},
                               {"https://x.y/", false, true},
                               {"https://b.c/home", false, false},
                               {"https://b.c/api/v1/auth/cp/start", false, true},
                               {"https://w.b.c/", false, false},
                               {"https://x.y/", true, false},
                           });
}

// mailto and tel, in any letter case, are always refused and handed to the opener, even during a
// detour or with no front end. With no front end every web URL is allowed. Other schemes (mailto2,
// callto, about, data, a foreign blob) stay in the window without opening anything.
TEST(NavigationPolicyTest, MainNavigationPolicy) {
  struct Case {
    std::optional<const char*> frontend;
    bool detour;
    const char* url;
    bool allow;
    // Whether the URL is expected to be handed to the policy's opener.
    bool opened;
  };
  const Case cases[] = {
      {std::nullopt, false, "https://x.y/", true, false},
      {std::nullopt, false, "mailto:a@b.c", false, true},
      {std::nullopt, false, "tel:+4930123", false, true},
      {"https://a.b.c", false, "https://a.b.c/chat", true, false},
      {"https://a.b.c", false, "https://xb.c/", false, true},
      {"https://a.b.c", false, "http://a.b.c/", false, true},
      {"https://a.b.c", false, "MAILTO:a@b.c", false, true},
      {"https://a.b.c", true, "mailto:a@b.c", false, true},
      {"https://a.b.c", true, "tel:+4930123", false, true},
      {"https://a.b.c", false, "mailto2:a@b.c", true, false},
      {"https://a.b.c", false, "callto:+4930123", true, false},
      {"https://a.b.c", false, "about:blank", true, false},
      {"https://a.b.c", false, "data:text/html,x", true, false},
      {"https://a.b.c", false, "blob:https://i.o.d/5e1f", true, false},
      {"https://a.b.c", true, "https://i.o.d/login", true, false},
      {"https://a.b.c", false, "https://a.b.c/api/v1/sso/init", true, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    // The opener records each href, so the test sees exactly what was opened, and sees nothing
    // opened when the navigation is allowed.
    const MainNavigationPolicy policy{
        c.frontend ? std::optional<Url>(url_of(*c.frontend)) : std::nullopt,
        [&opened](const Url& url) { opened.push_back(url.href()); }};
    // A copy is made because the call may change the flag.
    bool detour = c.detour;
    EXPECT_EQ(main_navigation_policy(policy, url_of(c.url), detour), c.allow) << c.url;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{url_of(c.url).href()}
                               : std::vector<std::string>{})
        << c.url;
  }
}

// The overload without a flag argument carries the detour from one call to the next. Sign-in init
// starts it, the foreign login is then allowed, the front-end page ends it, and the same login is
// then refused and opened once.
TEST(NavigationPolicyTest, DetourFlagLastsAcrossNavigations) {
  std::vector<std::string> opened;
  const MainNavigationPolicy policy{url_of("https://a.b.c/"),
                                    [&opened](const Url& url) { opened.push_back(url.href()); }};
  EXPECT_TRUE(main_navigation_policy(policy, url_of("https://a.b.c/api/v1/sso/init")));
  EXPECT_TRUE(main_navigation_policy(policy, url_of("https://i.o.d/login")));
  EXPECT_TRUE(main_navigation_policy(policy, url_of("https://a.b.c/")));  // ends the detour
  EXPECT_FALSE(main_navigation_policy(policy, url_of("https://i.o.d/login")));
  EXPECT_EQ(opened, std::vector<std::string>{"https://i.o.d/login"});
}

TEST(NavigationPolicyTest, UnrequestedNavigationsGoToTheirOwnOpener) {
  // A navigation nobody asked for is handed to the caller's opener (which asks the page first),
  // never to the policy's own; what stays in the window stays there as for any other.
  std::vector<std::string> direct, unrequested;
  const MainNavigationPolicy policy{url_of("https://a.b.c/"),
                                    [&direct](const Url& url) { direct.push_back(url.href()); }};
  // Collects what is handed to the caller's opener.
  const OpenOutside ask = [&unrequested](const Url& url) { unrequested.push_back(url.href()); };
  struct Case {
    const char* url;
    bool detour;
    bool allow;
  };
  const Case cases[] = {
      {"https://x.y/embed", false, false}, {"mailto:a@b.c", false, false},
      {"https://a.b.c/chat", false, true}, {"https://f.b.c/x", false, true},
      {"https://i.o.d/login", true, true}, {"about:blank", false, true},
  };
  for (const auto& c : cases) {
    bool detour = c.detour;
    EXPECT_EQ(main_navigation_policy(policy, url_of(c.url), detour, ask), c.allow) << c.url;
  }
  // Only the two URLs that leave the window reach the caller's opener, and the policy's own opener
  // gets nothing.
  EXPECT_EQ(unrequested, (std::vector<std::string>{"https://x.y/embed", "mailto:a@b.c"}));
  EXPECT_EQ(direct, std::vector<std::string>{});
}

// The referrer must parse as a URL of the same site as the front end, with the same scheme.
// "null", an empty string or no referrer at all give false.
TEST(NavigationPolicyTest, OnlyTheApplicationsDocumentMovesThePageOutsideUnasked) {
  const Url frontend = url_of("https://a.b.c/");
  struct Case {
    std::optional<std::string> referrer;
    bool applications;
  };
  const Case cases[] = {
      {"https://a.b.c/", true},
      {"https://a.b.c/chat?x=1", true},  // a full URL: the request's own origin
      {"https://f.b.c/", true},          // another host of the site
      {"https://x.y/", false},           // a frame of another site, or its redirects
      {"http://a.b.c/", false},
      {"null", false},
      {"", false},
      {std::nullopt, false},  // a page that sends no referrer: the engine does not say
  };
  for (const auto& c : cases)
    EXPECT_EQ(unrequested_move_is_the_applications(c.referrer, frontend), c.applications)
        << c.referrer.value_or("(none)");
}

TEST(NavigationPolicyTest, ConfiguredFrontendUrl) {
  // A default context has no front-end URL configured, so no URL is returned.
  halvane::ApplicationContext context;
  EXPECT_FALSE(configured_frontend_url(context));
  context.config.frontend_url = "not a url";
  EXPECT_FALSE(configured_frontend_url(context));
  context.config.frontend_url = "https://App.Example:443/";
  const auto frontend = configured_frontend_url(context);
  ASSERT_TRUE(frontend);
  // The parsed form lowers the host and drops the default port 443.
  EXPECT_EQ(frontend->href(), "https://app.example/");

  // Built from an empty argument list, the context still yields an https front end with the path
  // "/".
  const auto built = configured_frontend_url(build_application_context({}));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->scheme, "https");
  EXPECT_EQ(built->pathname(), "/");
}

}  // namespace
}  // namespace corvenda

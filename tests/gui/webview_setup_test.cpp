// The web engine features the program switches on for its main web view, and the history
// rules it keeps there.
#include "windows_linux_page/webview_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_support.h"
#include "windows_linux_page/history.h"

namespace halvane::test {
namespace {

TEST(WebviewSetupTest, ConfigureWebkitTurnsOnMediaStreamsAndSpellChecking) {
  auto window = open_page("setup", FixtureServer::get().page("127.0.0.1", "<title>t</title>"));
  ASSERT_TRUE(window);
  WebKitWebView* view = window->webview();
  corvenda::configure_webkit(view);
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(view)));
  WebKitWebContext* context = webkit_web_view_get_context(view);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  std::vector<std::string> languages;
  if (const gchar* const* list = webkit_web_context_get_spell_checking_languages(context))
    for (; *list; ++list) languages.push_back(*list);
  // The engine keeps the languages it has a dictionary for, in the order given: Debian's
  // hunspell-ru and hunspell-en-us (scripts/bootstrap) have "ru_RU" and "en_US", none for a
  // bare "ru".
  EXPECT_EQ(languages, (std::vector<std::string>{"ru_RU", "en_US"}));
}

}  // namespace
}  // namespace halvane::test

namespace halvane::test {
namespace {

bool gestures_on(WebKitWebView* view) {
  return webkit_settings_get_enable_back_forward_navigation_gestures(
             webkit_web_view_get_settings(view)) != FALSE;
}

// Loads `url` in the window the way a page's own navigation would, and waits for it.
void go_to(Window& window, const std::string& url) {
  ASSERT_TRUE(navigate_in_page(window, "location.href = " + Json(url).dump() + ";",
                               [&](const std::string& uri) { return uri == url; }))
      << url;
}

std::string back_uri(WebKitWebView* view) {
  WebKitBackForwardListItem* item =
      webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
  return item ? webkit_back_forward_list_item_get_uri(item) : "";
}

void step(Window& window, bool back, const corvenda::Url& frontend, const std::string& expected) {
  corvenda::step_history(window.webview(), back, frontend);
  ASSERT_TRUE(wait_for_page(window, [&](const std::string& uri) { return uri == expected; }))
      << expected;
}

// Swipes follow the history's neighbours: on only while each is absent or an application
// page; and a step goes only to an application page.
TEST(HistoryTest, GesturesAndStepsFollowTheNeighbours) {
  FixtureServer& server = FixtureServer::get();
  const corvenda::Url frontend = *parse_url(server.local("/"));
  const std::string app_a = server.page("127.0.0.1", "<title>a</title>");
  const std::string foreign_b = server.page("localhost", "<title>b</title>");
  const std::string foreign_c = server.page("localhost", "<title>c</title>");
  const std::string app_d = server.page("127.0.0.1", "<title>d</title>");
  const std::string app_e = server.page("127.0.0.1", "<title>e</title>");

  auto window = open_page("history", app_a);
  ASSERT_TRUE(window);
  WebKitWebView* view = window->webview();
  corvenda::watch_history_gestures(frontend, view);
  EXPECT_TRUE(gestures_on(view));  // no neighbours

  go_to(*window, foreign_b);  // a sign-in page: behind it the application
  EXPECT_TRUE(gestures_on(view));
  go_to(*window, foreign_c);  // and a second foreign page
  EXPECT_FALSE(gestures_on(view));

  // The foreign page just behind blocks the step, though the application lies further back:
  // the next page's back neighbour is still c.
  corvenda::step_history(view, true, frontend);
  go_to(*window, app_d);
  EXPECT_EQ(back_uri(view), foreign_c);
  EXPECT_FALSE(gestures_on(view));  // behind d: the foreign c
  go_to(*window, app_e);
  EXPECT_TRUE(gestures_on(view));  // behind e: d, nothing ahead

  step(*window, true, frontend, app_d);  // back to d: ahead e, behind the foreign c
  EXPECT_FALSE(gestures_on(view));
  step(*window, false, frontend, app_e);
  EXPECT_TRUE(gestures_on(view));
}

}  // namespace
}  // namespace halvane::test

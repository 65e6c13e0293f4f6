// The web engine features the program switches on for its main web view.
#include "windows_linux_page/webview_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_support.h"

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

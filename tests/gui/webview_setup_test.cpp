// The web engine features the program switches on for its main web view, and the history
// rules it keeps there.
#include "windows_linux_page/webview_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "shell/after_load.h"
#include "windows_linux_page/history.h"

namespace halvane::test {
namespace {

std::vector<std::string> spell_checking_languages(WebKitWebContext* context) {
  std::vector<std::string> languages;
  if (const gchar* const* list = webkit_web_context_get_spell_checking_languages(context))
    for (; *list; ++list) languages.push_back(*list);
  return languages;
}

TEST(WebviewSetupTest, ConfigureWebkitTurnsOnMediaStreamsAndSpellChecking) {
  auto window = open_page("setup", FixtureServer::get().page("127.0.0.1", "<title>t</title>"));
  ASSERT_TRUE(window);
  WebKitWebView* view = window->webview();
  corvenda::configure_webkit(view);
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(webkit_web_view_get_settings(view)));
  WebKitWebContext* context = webkit_web_view_get_context(view);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  // The engine keeps the languages it has a dictionary for, in the order given: Debian's
  // hunspell-ru and hunspell-en-us (scripts/bootstrap) have "ru_RU" and "en_US", none for a
  // bare "ru". The page has loaded, so they are set at once.
  EXPECT_EQ(spell_checking_languages(context), (std::vector<std::string>{"ru_RU", "en_US"}));
}

// Red pixels of the spelling marks inside the element `id` as drawn now (-1: no snapshot).
int spelling_marks(Window& window, const std::string& id) {
  Json box = eval_page(window,
                       "const r = document.getElementById(args.id).getBoundingClientRect();"
                       "return [r.left, r.top, r.right, r.bottom];",
                       {{"id", id}});
  if (!box.is_array()) return -1;
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      window.webview(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* shot = static_cast<Shot*>(data);
        shot->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        shot->done = true;
      },
      &shot);
  if (!run_until([&] { return shot.done; }) || !shot.surface) return -1;
  cairo_surface_flush(shot.surface);
  const int width = cairo_image_surface_get_width(shot.surface);
  const int height = cairo_image_surface_get_height(shot.surface);
  const int stride = cairo_image_surface_get_stride(shot.surface);
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  int red = 0;
  // Black text on white: the marks are the only red there is. Pixels are BGRA.
  for (int y = std::max(0, box[1].get<int>()); y < std::min(height, box[3].get<int>()); ++y)
    for (int x = std::max(0, box[0].get<int>()); x < std::min(width, box[2].get<int>()); ++x) {
      const unsigned char* p = data + y * stride + x * 4;
      if (p[2] > 160 && p[1] < 100 && p[0] < 100) ++red;
    }
  cairo_surface_destroy(shot.surface);
  return red;
}

// A load that never ends (the server holds its answer) holds back the work after it for a
// while only.
TEST(WebviewSetupTest, WorkAfterALoadThatNeverEndsRunsAtTheLatestTime) {
  WindowSettings settings;
  settings.label = "setup-never-loaded";
  settings.url = FixtureServer::get().local("/redirect?delay=60000&to=/");
  auto built = test_app().build_window(WindowBuilder::from_config(settings));
  ASSERT_TRUE(built) << built.error();
  WebKitWebView* view = built.value()->webview();
  ASSERT_TRUE(webkit_web_view_is_loading(view));
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> ran;
  halvane::after_load(view, [&] { ran = std::chrono::steady_clock::now() - start; });
  ASSERT_TRUE(run_until([&] { return ran.has_value(); }, halvane::AFTER_LOAD_LATEST + 20s));
  // A time-out in whole seconds may come up to a second early: GLib lines such timers up.
  EXPECT_GE(*ran, halvane::AFTER_LOAD_LATEST - 1s);
  EXPECT_TRUE(webkit_web_view_is_loading(view));
  built.value()->destroy();
}

// The dictionaries are loaded once the page that is loading has ended, not in its way: while
// it loads, the languages set before still hold; afterwards the program's do, with spell
// checking on all along, and words typed in either language are checked against them.
TEST(WebviewSetupTest, SpellCheckingLanguagesFollowTheLoad) {
  WebKitWebContext* context = test_app().web_context();
  const char* before[] = {"en_US", nullptr};
  webkit_web_context_set_spell_checking_languages(context, before);

  WindowSettings settings;
  settings.label = "setup-loading";
  // The server holds the first answer for a while, so the window is still loading below.
  const std::string page =
      FixtureServer::get().page("127.0.0.1",
                                "<style>div { font-size: 32px; margin: 12px; }</style>"
                                "<div id=ru contenteditable></div><div id=en contenteditable></div>"
                                "<div id=good contenteditable></div>");
  GCharPtr target(g_uri_escape_string(page.c_str(), nullptr, FALSE));
  settings.url = FixtureServer::get().local("/redirect?delay=1500&to=" + std::string(target.get()));
  auto built = test_app().build_window(WindowBuilder::from_config(settings));
  ASSERT_TRUE(built) << built.error();
  WebKitWebView* view = built.value()->webview();
  ASSERT_TRUE(webkit_web_view_is_loading(view));

  corvenda::configure_webkit(view);
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));
  EXPECT_EQ(spell_checking_languages(context), std::vector<std::string>{"en_US"});

  const std::vector<std::string> program{"ru_RU", "en_US"};
  ASSERT_TRUE(run_until([&] { return spell_checking_languages(context) == program; }));
  EXPECT_FALSE(webkit_web_view_is_loading(view));
  EXPECT_TRUE(webkit_web_context_get_spell_checking_enabled(context));

  // One misspelt word of each language, and a field of correct words of both.
  Window& window = *built.value();
  const struct {
    const char* id;
    const char* text;
    bool marked;
  } fields[] = {{"ru", "превет ", true}, {"en", "helo ", true}, {"good", "привет hello ", false}};
  for (const auto& field : fields)
    ASSERT_EQ(eval_page(window,
                        "const e = document.getElementById(args.id); e.focus();"
                        "document.execCommand('insertText', false, args.text); return 1;",
                        {{"id", field.id}, {"text", field.text}}),
              1);
  for (const auto& field : fields) {
    if (field.marked) {
      EXPECT_TRUE(run_until([&] { return spelling_marks(window, field.id) > 0; })) << field.id;
    }
  }
  // Drawn by now, with the marks of the others.
  for (const auto& field : fields) {
    if (!field.marked) {
      EXPECT_EQ(spelling_marks(window, field.id), 0) << field.id;
    }
  }
  window.destroy();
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

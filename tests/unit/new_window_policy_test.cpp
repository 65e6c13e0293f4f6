/*
 * Checks how a request to open a new window is sorted into one of several actions, given the
 * opener, the requested URL and the front end's URL. describe turns each result into a short text
 * so that plain tables can name the expected action. The first two tests cross every opener with
 * every requested URL, once for openers on the front end's origin and once for openers that are
 * not. The later tests pin down the helpers the classification relies on: the app-path rule,
 * window labels, desktop ids, launcher words and percent doubling.
 */
#include "windows_linux_page/new_window_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/text_replace.h"

namespace corvenda {
namespace {

namespace act = new_window_action;

// A string that fails to parse records a failure naming it but still yields a default Url, so the
// table loop goes on with the remaining cases.
Url url_of(const std::string& text) {
  auto url = halvane::parse_url(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

// The classification as text, so that a table can name the expected action.
std::string describe(const NewWindowAction& action) {
  // Anything that matches none of the five checked alternatives is reported as "refuse".
  if (std::holds_alternative<act::CallAppMode>(action)) return "call";
  if (std::holds_alternative<act::Popup>(action)) return "popup";
  if (const auto* w = std::get_if<act::AppWindow>(&action)) return "window " + w->label;
  // A ShowMain without a URL prints bare "main", so the table can tell showing the main view as it
  // is from navigating it to the requested address.
  if (const auto* m = std::get_if<act::ShowMain>(&action))
    return m->url ? "main " + m->url->href() : "main";
  if (std::holds_alternative<act::OpenOutside>(action)) return "outside";
  return "refuse";
}

// FRONTEND is the last argument of every classification; OPENER is a document inside it, spelled
// the way a Referer would name it.
const char* const FRONTEND = "https://a.b.c";
const char* const OPENER = "https://a.b.c/chat";

// The table shows that /window takes exactly one lowercase key with a canonical positive decimal
// up to 2^63−1 (9223372036854775807), and that escapes are decoded first, so %34%32 reads as 42. A
// leading zero, zero, a sign, an empty value, an extra key, capitals or 2^63 are refused. A
// trailing slash changes the path, so /window/ and /call/ fall back to the main view with their
// URL.
TEST(NewWindowPolicyTest, ClassifiesRequestsOfATrustedOpener) {
  // A blob: URL is a popup only when the origin inside it is the opener's. A change of scheme or
  // port makes another origin, so such links go outside.
  const std::pair<const char*, std::string> cases[] = {
      {"https://a.b.c/window?board=17", "window window-board-17"},
      {"https://a.b.c/window?c=9223372036854775807", "window window-c-9223372036854775807"},
      {"https://a.b.c/window?canvas=7&", "window window-canvas-7"},
      {"https://a.b.c/window?c=%34%32", "window window-c-42"},
      {"https://a.b.c/window?sheet=1", "window window-sheet-1"},
      {"https://a.b.c/window?c=042", "refuse"},
      {"https://a.b.c/window?c=0", "refuse"},
      {"https://a.b.c/window?c=", "refuse"},
      {"https://a.b.c/window?c", "refuse"},
      {"https://a.b.c/window?c=1&x=2", "refuse"},
      {"https://a.b.c/window?x=1", "refuse"},
      {"https://a.b.c/window", "refuse"},
      {"https://a.b.c/window?c=9223372036854775808", "refuse"},
      {"https://a.b.c/window?c=99999999999999999999", "refuse"},
      {"https://a.b.c/window?c=+42", "refuse"},
      {"https://a.b.c/window?c=-1", "refuse"},
      {"https://a.b.c/window?Board=1", "refuse"},
      {"https://a.b.c/window/?c=1", "main https://a.b.c/window/?c=1"},
      {"https://a.b.c/call", "call"},
      {"https://a.b.c/call?room=1", "call"},
      {"https://a.b.c/call/", "main https://a.b.c/call/"},
      {"https://a.b.c/", "main"},
      {"https://a.b.c/?tab=x", "main https://a.b.c/?tab=x"},
      {"https://a.b.c/#x", "main"},  // the fragment is no query
      {"https://a.b.c/f/abc", "main https://a.b.c/f/abc"},
      {"https://a.b.c/landing/", "main https://a.b.c/landing/"},
      {"https://a.b.c/auth/verify", "main https://a.b.c/auth/verify"},
      {"https://a.b.c/oauth/authorize?x=1", "main https://a.b.c/oauth/authorize?x=1"},
      {"https://a.b.c/F/abc", "outside"},
      {"https://a.b.c/files", "outside"},
      {"https://a.b.c/api/x", "outside"},
      {"http://a.b.c/window?c=1", "outside"},        // another origin than the opener's
      {"https://a.b.c:8443/window?c=1", "outside"},  // likewise
      {"https://f.b.c/x", "outside"},                // same site, other origin
      {"https://elsewhere.example/", "outside"},
      {"blob:https://a.b.c/0d6f", "popup"},
      {"blob:https://f.b.c/0d6f", "refuse"},  // the blob's origin is not the opener's
      {"mailto:x@y.z", "outside"},
      {"tel:+123", "outside"},
      {"about:blank", "refuse"},
      {"data:text/html,x", "refuse"},
      {"file:///etc/passwd", "refuse"},
  };
  // The document that asked, as a Referer names it or as the extension tells its origin.
  for (const char* opener : {OPENER, "https://a.b.c", "https://a.b.c/"})
    for (const auto& [requested, expected] : cases)
      EXPECT_EQ(describe(classify_new_window(opener, url_of(requested), url_of(FRONTEND))),
                expected)
          << opener << " -> " << requested;
}

// Each opener fails to match the requested origin in some way: it is missing, foreign, unparsable,
// opaque, a sandbox's "null", or the same host under another scheme.
TEST(NewWindowPolicyTest, AnUntrustedOpenerGetsNoWindowAndNoMainWindow) {
  const std::optional<std::string> openers[] = {
      std::nullopt,         "https://elsewhere.example/", "not a url", "about:blank",
      "https://f.b.c/chat",  // same site, but not the requested origin
      "null",                // a sandboxed frame's origin
      "http://a.b.c",        // another scheme's origin
  };
  // With such an opener, every in-app URL is handed outside, while blob and about URLs stay
  // refused.
  const std::pair<const char*, std::string> cases[] = {
      {"https://a.b.c/window?board=17", "outside"},
      {"https://a.b.c/call", "outside"},
      {"https://a.b.c/", "outside"},
      {"blob:https://a.b.c/0d6f", "refuse"},
      {"mailto:x@y.z", "outside"},
      {"tel:1", "outside"},
      {"about:blank", "refuse"},
  };
  // Every opener is crossed with every case, and the message names both, so one opener letting a
  // URL through is easy to spot.
  for (const auto& opener : openers)
    for (const auto& [requested, expected] : cases)
      EXPECT_EQ(describe(classify_new_window(opener, url_of(requested), url_of(FRONTEND))),
                expected)
          << opener.value_or("(none)") << " -> " << requested;
}

// Trailing slashes are stripped before matching, so "///" and "" count as the root, and "/f//"
// reduces to "/f", which is not an app path on its own. /f needs a further segment, /call and
// /auth take no extra one, and matching is case-sensitive.
TEST(NewWindowPolicyTest, AppPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true},
      {"", true},
      {"///", true},
      {"/call", true},
      {"/call//", true},
      {"/window", true},
      {"/auth/verify", true},
      {"/oauth/authorize/", true},
      {"/landing", true},
      {"/f/abc", true},
      {"/f/abc/", true},
      {"/f/x/y", true},
      {"/f/", false},
      {"/f//", false},  // trailing slashes go first: "/f" is left
      {"/f", false},
      {"/F/abc", false},
      {"/files", false},
      {"/Call", false},
      {"/call/x", false},
      {"/auth", false},
      {"/landing.html", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_app_path(path), expected) << path;
}

TEST(NewWindowPolicyTest, PopupLabelsAndEntityLabels) {
  // popup_label covers the whole unsigned 64-bit range: its maximum, 18446744073709551615, is
  // written out in full.
  EXPECT_EQ(popup_label(1), "view-1");
  EXPECT_EQ(popup_label(18446744073709551615u), "view-18446744073709551615");
  EXPECT_EQ(entity_window_label(std::nullopt), std::nullopt);
  // Empty pairs around the key are skipped and escapes in the key are decoded, so b%6Fard reads as
  // board and both give window-board-17.
  EXPECT_EQ(entity_window_label("&&board=17&&"), "window-board-17");
  EXPECT_EQ(entity_window_label("b%6Fard=17"), "window-board-17");
}

// Letter case is ignored, one .desktop suffix is optional and reverse-domain ids count. A longer
// name, a doubled suffix or a leading dash does not match.
TEST(NewWindowPolicyTest, ChromiumDesktopIds) {
  const std::pair<const char*, bool> cases[] = {
      {"google-chrome.desktop", true},
      {"google-chrome-beta.desktop", true},
      {"Google-Chrome.desktop", true},
      {"chromium-browser.desktop", true},
      {"chromium", true},
      {"org.chromium.Chromium.desktop", true},
      {"com.brave.Browser.desktop", true},
      {"ru.yandex.browser.desktop", true},
      {"chromiumx.desktop", false},
      {"firefox.desktop", false},
      {"google-chrome.desktop.desktop", false},
      {"-chromium", false},
      {"", false},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(is_chromium_desktop_id(id), expected) << id;
}

TEST(NewWindowPolicyTest, AppModeWords) {
  using Words = std::vector<std::string>;
  // The URL holds %20, which must appear as %%20 in the word, because a launcher line reads a
  // single % as a field code.
  const std::string url = "https://a.b.c/call?x=%20";
  // The whole %U word is replaced in place by --app= followed by the doubled URL.
  EXPECT_EQ(app_mode_words({"/usr/bin/chrome", "%U"}, url),
            (Words{"/usr/bin/chrome", "--app=https://a.b.c/call?x=%%20"}));
  // Only whole field codes go; a word holding one stays.
  EXPECT_EQ(app_mode_words({"chrome", "--x=%u", "@@u", "%F", "@@", "%i", "%c", "%k", "@@U"}, url),
            (Words{"chrome", "--x=%u", "--app=https://a.b.c/call?x=%%20"}));
  // When nothing but codes and markers is given there is no program word, so the result is
  // nullopt, just as for an empty list.
  EXPECT_EQ(app_mode_words({"%u", "@@"}, url), std::nullopt);
  EXPECT_EQ(app_mode_words({}, url), std::nullopt);
}

TEST(NewWindowPolicyTest, ReplaceByteWithPair) {
  // Every occurrence is replaced, including ones already doubled: %% becomes %%%%, so earlier
  // escaping is not detected.
  EXPECT_EQ(replace_byte_with_pair("a%b%%", '%', "%%"), "a%%b%%%%");
  EXPECT_EQ(replace_byte_with_pair("", '%', "%%"), "");
  EXPECT_EQ(replace_byte_with_pair("abc", '%', "%%"), "abc");
}

}  // namespace
}  // namespace corvenda

/*
 * Tests the rules that find the folders for page extensions and tie a new-window request to the
 * document that asked for it. RequestingFrames is state fed by note_open_begin and note_open_end
 * around script opens, and by note_submit, note_click, note_navigation and
 * forget_requesting_frames. requesting_frame reads those notes for a cause and URL, and
 * requesting_document also weighs the Referer. Every case starts from a fresh RequestingFrames, so
 * notes never carry over between cases.
 */
#include "shell/page_extension_rules.h"

#include <gtest/gtest.h>

namespace halvane {
namespace {

TEST(PageExtensionDirs, BesideTheExecutableThenTheInstalledLayout) {
  // The executable's directory gives a sibling web-extensions folder first, then
  // ../lib/corvenda/web-extensions under it, with the .. kept as text rather than resolved.
  EXPECT_EQ(page_extension_dirs("/work/build/corvenda"),
            (std::vector<std::string>{"/work/build/web-extensions",
                                      "/work/build/../lib/corvenda/web-extensions"}));
  EXPECT_EQ(page_extension_dirs("/tmp/.mount_X/usr/bin/corvenda"),
            (std::vector<std::string>{"/tmp/.mount_X/usr/bin/web-extensions",
                                      "/tmp/.mount_X/usr/bin/../lib/corvenda/web-extensions"}));
  // A bare name has no directory part and a path ending in a slash has no file part, so no folders
  // are returned.
  EXPECT_TRUE(page_extension_dirs("corvenda").empty());
  EXPECT_TRUE(page_extension_dirs("/usr/bin/").empty());
}

constexpr const char* FRONT = "https://a.b.c/chat";
constexpr const char* EVIL = "https://evil.test/frame";

// Only the Script cause reads the open notes, and only while a call is open. The innermost begin
// wins, so a foreign call nested inside the front end's call is credited to the foreign frame.
TEST(RequestingFrame, WindowOpenCountsOnlyWhileACallIsUnderWay) {
  struct Case {
    const char* name;
    void (*steps)(RequestingFrames&);
    NewWindowCause cause;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"inside the front end's call", [](RequestingFrames& f) { note_open_begin(f, FRONT); },
       NewWindowCause::Script, FRONT},
      {"after the call returned",
       [](RequestingFrames& f) {
         note_open_begin(f, FRONT);
         note_open_end(f);
       },
       NewWindowCause::Script, std::nullopt},
      {"a foreign call inside the front end's",
       [](RequestingFrames& f) {
         note_open_begin(f, FRONT);
         note_open_begin(f, EVIL);
       },
       NewWindowCause::Script, EVIL},
      {"a link while the front end calls open",
       [](RequestingFrames& f) { note_open_begin(f, FRONT); }, NewWindowCause::Other, std::nullopt},
      {"a form while the front end calls open",
       [](RequestingFrames& f) { note_open_begin(f, FRONT); }, NewWindowCause::Form, std::nullopt},
      {"nothing told", [](RequestingFrames&) {}, NewWindowCause::Script, std::nullopt},
      {"the web process ended inside a call",
       [](RequestingFrames& f) {
         note_open_begin(f, FRONT);
         // Forgetting drops the open call, so a request that arrives afterwards is credited to no
         // one.
         forget_requesting_frames(f);
       },
       NewWindowCause::Script, std::nullopt},
      {"calls nested beyond the bound",
       [](RequestingFrames& f) {
         // This runs MAX_OPENING_FRAMES + 1 begins, one past the bound. The expectation shows that
         // no frame is reported even after one end.
         for (std::size_t i = 0; i <= MAX_OPENING_FRAMES; ++i) note_open_begin(f, FRONT);
         note_open_end(f);
       },
       NewWindowCause::Script, std::nullopt},
  };
  for (const Case& c : cases) {
    RequestingFrames frames;
    c.steps(frames);
    EXPECT_EQ(requesting_frame(frames, c.cause, "https://a.b.c/window?c=1"), c.expected) << c.name;
  }
}

// A form note answers only a Form cause with the same URL, and only once.
TEST(RequestingFrame, AFormCountsOnceAndOnlyForItsOwnUrl) {
  const std::string action = "https://a.b.c/window?board=17";
  RequestingFrames frames;
  note_submit(frames, FRONT, action, false);
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Script, action), std::nullopt);
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, action), FRONT);
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, action), std::nullopt);

  // A submission the page cancelled: another form's request of another URL gets nothing, and
  // uses the note up.
  note_submit(frames, FRONT, action, false);
  // A request for another URL still uses the note up, so the matching request that follows gets
  // nothing.
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, "https://a.b.c/f/x"), std::nullopt);
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, action), std::nullopt);

  // Another frame's navigation meanwhile (an embedded frame loading) leaves the note be; a
  // submission that navigated the view's own frames has gone there.
  note_submit(frames, FRONT, action, false);
  note_navigation(frames, "https://x.y/embedded");
  // A navigation to the noted action clears the note, while a navigation elsewhere before it
  // leaves the note in place.
  note_navigation(frames, action);
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, action), std::nullopt);
  note_submit(frames, FRONT, action, false);
  note_navigation(frames, "https://x.y/embedded");
  EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, action), FRONT);
}

// For a GET form, the expected URL is the action with its query replaced by the form data and its
// fragment kept after it, even a fragment that holds a ?. A POST form must match the action
// exactly. A request missing the action's fragment does not count.
TEST(RequestingFrame, AGetFormsDataTakesThePlaceOfItsActionsQuery) {
  struct Case {
    const char* action;
    bool get;
    const char* request;
    bool counts;
  };
  const Case cases[] = {
      {"https://a.b.c/window?old=1", true, "https://a.b.c/window?board=17", true},
      {"https://a.b.c/window", true, "https://a.b.c/window?board=17", true},
      {"https://a.b.c/window?x#top", true, "https://a.b.c/window?board=17#top", true},
      {"https://a.b.c/window#a?b", true, "https://a.b.c/window?board=17#a?b", true},
      {"https://a.b.c/window", true, "https://a.b.c/f/x?board=17", false},
      {"https://a.b.c/window#top", true, "https://a.b.c/window?board=17", false},
      {"https://a.b.c/window?old=1", false, "https://a.b.c/window?board=17", false},
  };
  for (const Case& c : cases) {
    RequestingFrames frames;
    note_submit(frames, FRONT, c.action, c.get);
    EXPECT_EQ(requesting_frame(frames, NewWindowCause::Form, c.request),
              c.counts ? std::optional<std::string>(FRONT) : std::nullopt)
        << c.action << (c.get ? " GET " : " POST ") << c.request;
  }
}

TEST(RequestingDocument, WhatTheEngineSaysOfTheDocumentThatAsked) {
  constexpr const char* WINDOW = "https://a.b.c/window?c=1";
  constexpr const char* BLOB = "blob:https://a.b.c/0d6f";
  constexpr const char* FRONT_ORIGIN = "https://a.b.c";
  constexpr const char* EVIL_ORIGIN = "https://evil.test/";
  struct Case {
    const char* name;
    void (*steps)(RequestingFrames&);
    NewWindowCause cause;
    const char* url;
    std::optional<std::string> referrer;
    std::optional<std::string> expected;
  };
  // Each lambda plays one origin's note; nothing leaves the state empty, so the Referer alone
  // decides.
  const auto nothing = [](RequestingFrames&) {};
  const auto front_opens = [](RequestingFrames& f) { note_open_begin(f, FRONT_ORIGIN); };
  const auto front_submits = [](RequestingFrames& f) {
    note_submit(f, FRONT_ORIGIN, "https://a.b.c/window?c=1", false);
  };
  const auto front_clicks = [](RequestingFrames& f) {
    note_click(f, FRONT_ORIGIN, "https://a.b.c/window?c=1");
  };
  // An open note beats the Referer. A click or submit note fills in only when the Referer is
  // absent, or when the note is a sandbox's "null", so a foreign Referer still wins over a
  // matching front-end note. An absent or empty Referer with no note gives nothing. A blob URL
  // stands for its own origin.
  const Case cases[] = {
      {"window.open in the front end's frame", front_opens, NewWindowCause::Script, WINDOW,
       EVIL_ORIGIN, FRONT_ORIGIN},
      {"window.open with no note goes by its Referer", nothing, NewWindowCause::Script, WINDOW,
       FRONT, FRONT},
      {"the front end's link", nothing, NewWindowCause::Link, WINDOW, FRONT, FRONT},
      {"a foreign frame's link", nothing, NewWindowCause::Link, WINDOW, EVIL_ORIGIN, EVIL_ORIGIN},
      {"a foreign link while the front end calls open", front_opens, NewWindowCause::Link, WINDOW,
       EVIL_ORIGIN, EVIL_ORIGIN},
      {"a link without a Referer", nothing, NewWindowCause::Link, WINDOW, std::nullopt,
       std::nullopt},
      {"an empty Referer", nothing, NewWindowCause::Link, WINDOW, "", std::nullopt},
      {"the front end's form.submit()", nothing, NewWindowCause::Form, WINDOW, FRONT, FRONT},
      {"a foreign form to the URL the front end's note names", front_submits, NewWindowCause::Form,
       WINDOW, EVIL_ORIGIN, EVIL_ORIGIN},
      {"a form without a Referer, noted", front_submits, NewWindowCause::Form, WINDOW, std::nullopt,
       FRONT_ORIGIN},
      {"a form without a Referer, noted for another URL", front_submits, NewWindowCause::Form,
       "https://a.b.c/f/x", std::nullopt, std::nullopt},
      {"a clicked link without a Referer", front_clicks, NewWindowCause::Link, WINDOW, std::nullopt,
       FRONT_ORIGIN},
      {"a foreign link to the URL the front end's click names", front_clicks, NewWindowCause::Link,
       WINDOW, EVIL_ORIGIN, EVIL_ORIGIN},
      {"a link without a Referer, clicked for another URL", front_clicks, NewWindowCause::Link,
       "https://a.b.c/f/x", std::nullopt, std::nullopt},
      {"window.open after a click", front_clicks, NewWindowCause::Script, WINDOW, std::nullopt,
       std::nullopt},
      {"a clicked link that went in place",
       [](RequestingFrames& f) {
         // A navigation to the clicked URL means the link went in place, which uses up the click
         // note.
         note_click(f, FRONT_ORIGIN, "https://a.b.c/window?c=1");
         note_navigation(f, "https://a.b.c/window?c=1");
       },
       NewWindowCause::Link, WINDOW, std::nullopt, std::nullopt},
      {"a click, then another frame loading",
       [](RequestingFrames& f) {
         // A navigation to an unrelated URL leaves the click note, so the link is still credited
         // to the front end.
         note_click(f, FRONT_ORIGIN, "https://a.b.c/window?c=1");
         note_navigation(f, "https://x.y/embedded");
       },
       NewWindowCause::Link, WINDOW, std::nullopt, FRONT_ORIGIN},
      // A sandboxed frame sends its parent's URL as Referer; its own note says it has no
      // origin.
      {"a sandboxed frame's link",
       [](RequestingFrames& f) { note_click(f, "null", "https://a.b.c/window?c=1"); },
       NewWindowCause::Link, WINDOW, FRONT, "null"},
      {"a sandboxed frame's form",
       [](RequestingFrames& f) { note_submit(f, "null", "https://a.b.c/window?c=1", false); },
       NewWindowCause::Form, WINDOW, FRONT, "null"},
      {"a sandboxed frame's note for another URL",
       [](RequestingFrames& f) { note_click(f, "null", "https://a.b.c/f/x"); },
       NewWindowCause::Link, WINDOW, FRONT, FRONT},
      {"a blob link: the blob's own origin", nothing, NewWindowCause::Link, BLOB, std::nullopt,
       BLOB},
      {"a blob opened by a foreign frame's script",
       [](RequestingFrames& f) { note_open_begin(f, EVIL_ORIGIN); }, NewWindowCause::Script, BLOB,
       std::nullopt, EVIL_ORIGIN},
  };
  for (const Case& c : cases) {
    RequestingFrames frames;
    c.steps(frames);
    EXPECT_EQ(requesting_document(frames, c.cause, c.url, c.referrer), c.expected) << c.name;
  }
}

// Here the Referer gives the answer, yet the form note is still used up, so the second request,
// without a Referer, finds nothing.
TEST(RequestingDocument, AFormsNoteIsUsedUpEvenWhenItsRefererAnswers) {
  const std::string action = "https://a.b.c/window?board=17";
  RequestingFrames frames;
  note_submit(frames, FRONT, action, false);
  EXPECT_EQ(requesting_document(frames, NewWindowCause::Form, action, FRONT), FRONT);
  EXPECT_EQ(requesting_document(frames, NewWindowCause::Form, action, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace halvane

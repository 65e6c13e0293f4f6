/*
 * Tests how a URL is handed to an outside program. opener_candidates builds an ordered list of
 * attempts from a flag, an optional BROWSER-style string and the URL. open_result_line words the
 * outcome, and first_working_opener runs the list until one entry succeeds. The thread tests use
 * throwaway shell scripts, so success, failure and whether a later entry ran can all be seen.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "linux_desktop/opener_plan.h"
#include "linux_desktop/opener_thread.h"
#include "script_dir.h"

namespace corvenda {
namespace {

using Command = OpenerCandidate::Command;
using Gio = OpenerCandidate::Gio;

const std::string URL = "https://example.com/a?b=c";

// The candidates that BROWSER adds after the fixed ones.
std::vector<OpenerCandidate> browser_part(const std::optional<std::string>& browser,
                                          const std::string& url = URL) {
  // With true, the default-handler entry is left out, leaving exactly the two fixed commands
  // before the BROWSER entries, which the +2 skips.
  std::vector<OpenerCandidate> all = opener_candidates(true, browser, url);
  return {all.begin() + 2, all.end()};
}

TEST(OpenerCandidatesTest, FixedOrderAndAppImage) {
  EXPECT_EQ(opener_candidates(false, std::nullopt, URL),
            (std::vector<OpenerCandidate>{
                {Gio{}}, {Command{"xdg-open", {URL}}}, {Command{"gio", {"open", URL}}}}));
  // Inside an AppImage the default handler is not tried at all.
  EXPECT_EQ(opener_candidates(true, "firefox", URL),
            (std::vector<OpenerCandidate>{{Command{"xdg-open", {URL}}},
                                          {Command{"gio", {"open", URL}}},
                                          {Command{"firefox", {URL}}}}));
}

TEST(OpenerCandidatesTest, BrowserEntries) {
  struct Case {
    std::optional<std::string> browser;
    std::vector<Command> expected;
  };
  // Both placeholders in one word are replaced, so that word holds the URL twice.
  const std::string twice = "--a=" + URL + URL;
  // The string splits on colons into commands and each command on white space. The URL replaces %s
  // in arguments, or is appended when no argument has one. Empty commands are skipped.
  const Case cases[] = {
      {"firefox", {{"firefox", {URL}}}},
      {"firefox --new-window %s", {{"firefox", {"--new-window", URL}}}},
      {"a %s:b", {{"a", {URL}}, {"b", {URL}}}},
      {"x --a=%s%s --b", {{"x", {twice, "--b"}}}},
      // The program word is never searched: "%s" there does not count.
      {"%s", {{"%s", {URL}}}},
      {"prog%s -x", {{"prog%s", {"-x", URL}}}},
      {"::", {}},
      {"  ", {}},
      {"", {}},
      {std::nullopt, {}},
      {":firefox::chromium:", {{"firefox", {URL}}, {"chromium", {URL}}}},
      // Quotes are ordinary characters.
      {"'my browser' %s", {{"'my", {"browser'", URL}}}},
      // Runs of any Unicode white space separate words.
      {" \tw3m\xC2\xA0-o\xE3\x80\x80x \n", {{"w3m", {"-o", "x", URL}}}},
      {"b\xE2\x80\x83%s", {{"b", {URL}}}},
      // A non-breaking character that is not white space stays inside its word.
      {"caf\xC3\xA9 %s", {{"caf\xC3\xA9", {URL}}}},
  };
  for (const Case& c : cases) {
    std::vector<OpenerCandidate> expected;
    for (const Command& command : c.expected) expected.push_back({command});
    EXPECT_EQ(browser_part(c.browser), expected) << c.browser.value_or("<unset>");
  }
}

TEST(OpenerCandidatesTest, UrlIsNotSearchedForPlaceholders) {
  // The URL itself holds %s and a colon, yet it is inserted whole in each place, so the
  // substitution does not rescan or resplit what it inserts.
  const std::string url = "https://example.com/?q=%s:x";
  EXPECT_EQ(browser_part("b %s %s", url),
            (std::vector<OpenerCandidate>{{Command{"b", {url, url}}}}));
}

TEST(OpenResultLineTest, Texts) {
  struct Case {
    std::string scheme;
    std::optional<std::string> opener;
    std::optional<std::string> line;
  };
  // An opener named exactly GIO gives no line. With no opener, the line lists every kind of
  // attempt.
  const Case cases[] = {
      {"https", "xdg-open", "open: a https link opened by xdg-open"},
      {"mailto", "gio", "open: a mailto link opened by gio"},
      {"https", "/opt/browser/bin/b", "open: a https link opened by /opt/browser/bin/b"},
      {"tel", std::nullopt,
       "open: a tel link opened by nothing (GIO, xdg-open, gio open, $BROWSER)"},
      {"https", "GIO", std::nullopt},
      // Only the exact name stands for the default handler.
      {"https", "gio ", "open: a https link opened by gio "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(open_result_line(c.scheme, c.opener), c.line) << c.opener.value_or("<none>");
}

class OpenerThreadTest : public ::testing::Test {
 protected:
  testing::ScriptDir dir;
  std::string fail = dir.script("fail", "exit 1");
  // ok exits 0 only when its first argument is exactly URL. marker leaves a file beside itself, so
  // the test can tell whether it ran.
  std::string ok = dir.script("ok", "[ \"$1\" = '" + URL + "' ]");
  std::string marker = dir.script("marker", "touch \"$0.ran\"");
};

TEST_F(OpenerThreadTest, FirstProgramThatWorksEndsTheSearch) {
  std::vector<OpenerCandidate> candidates = {
      {Gio{}},
      {Command{dir.file("missing"), {URL}}},
      {Command{fail, {URL}}},
      {Command{ok, {URL}}},
      {Command{marker, {URL}}},
  };
  // Nothing before ok ends the search, and ok's success stops it before marker.
  EXPECT_EQ(first_working_opener(candidates, {}), ok);
  EXPECT_FALSE(std::filesystem::exists(marker + ".ran"));
}

TEST_F(OpenerThreadTest, NothingWorks) {
  std::vector<OpenerCandidate> candidates = {
      {Gio{}}, {Command{fail, {URL}}}, {Command{ok, {"wrong url"}}}};
  // ok given the wrong URL exits non-zero, so no entry succeeds and the result is nullopt.
  EXPECT_EQ(first_working_opener(candidates, {}), std::nullopt);
}

}  // namespace
}  // namespace corvenda

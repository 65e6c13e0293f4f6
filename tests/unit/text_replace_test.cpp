/*
 * Checks replace_all: it replaces each non-overlapping occurrence of from, scanning left to right
 * and continuing after each inserted value, so a value is never searched again, and an empty from
 * leaves the text unchanged.
 */
#include "lib/text_replace.h"

#include <gtest/gtest.h>

namespace corvenda {
namespace {

TEST(ReplaceAllTest, ReplacesEveryOccurrenceOnce) {
  // In "aaa" the match at 0 takes two bytes and the scan resumes at the last 'a', which is too
  // short to match, giving "ba".
  const struct {
    std::string_view text, from, to, expected;
  } cases[] = {
      {"Open {name}", "{name}", "Corvenda", "Open Corvenda"},
      {"{name} — {count} unread", "{count}", "3", "{name} — 3 unread"},
      {"{name}{name} and {name}", "{name}", "X", "XX and X"},
      {"no placeholder", "{name}", "X", "no placeholder"},
      {"{name}", "{name}", "", ""},
      // A value that holds the placeholder itself is not expanded again.
      {"a {name} b {name}", "{name}", "{name}{name}", "a {name}{name} b {name}{name}"},
      {"aaa", "aa", "b", "ba"},
      {"text", "", "X", "text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replace_all(std::string(c.text), c.from, c.to), c.expected) << c.text;
}

}  // namespace
}  // namespace corvenda

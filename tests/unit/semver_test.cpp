/*
 * Checks the version type: parse_version accepts only a full major.minor.patch with optional
 * pre-release and build parts and prints it back unchanged, while the comparison operators and
 * same_precedence rank versions so that a pre-release sorts below its release and build metadata
 * never changes the order.
 */
#include "shell/semver.h"

#include <gtest/gtest.h>

#include <utility>

namespace halvane {
namespace {

TEST(SemverTest, ParsesAndPrintsBack) {
  // Round trip: to_string must give back each accepted text byte for byte, so pre-release and
  // build parts keep their written form, including the hyphen inside alpha-1.
  for (const char* text : {"1.0.50", "0.0.0", "1.2.3-rc.1+build.5", "10.20.30-alpha-1"}) {
    auto v = parse_version(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse_version("1.0.50");
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 50u);
}

TEST(SemverTest, RejectsMalformed) {
  // Refused shapes: too few or too many parts, leading zeros in numbers and in numeric pre-release
  // identifiers, empty identifiers or an empty part after a hyphen or plus, a prefix, a non-digit
  // part, a trailing space, and a major number too large for its integer.
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                           "1.0.0-a..b", "v1.0.0", "1.0.x", "1.0.0 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(text)) << text;
}

TEST(SemverTest, PrecedenceFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.49",       "1.0.50",        "1.0.51",           "1.1.0",
                           "2.0.0"};
  // Comparing each neighbour with the next checks that the whole list ascends strictly, without
  // testing every pair.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(*parse_version(ordered[i]), *parse_version(ordered[i + 1]))
        << ordered[i] << " < " << ordered[i + 1];
  EXPECT_TRUE(same_precedence(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")));

  // Pairwise rules of pre-release identifiers: numeric ones by value (however long), below
  // alphanumeric ones; alphanumeric ones by ASCII order; build metadata never counts.
  struct Case {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"1.0.9", "1.0.10"},
      {"1.0.0-rc.9", "1.0.0-rc.10"},
      {"1.0.0-1", "1.0.0-a"},
      {"1.0.0-999", "1.0.0-0a"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      {"1.0.0-alpha-10", "1.0.0-alpha-2"},
      {"1.0.0-Beta", "1.0.0-alpha"},
      {"1.0.0-rc.1+build.9", "1.0.0-rc.2+build.1"},
      {"1.0.0-rc.1", "1.0.0+build.0"},
  };
  for (const auto& c : cases) {
    const Version lower = *parse_version(c.lower), higher = *parse_version(c.higher);
    EXPECT_LT(lower, higher) << c.lower << " < " << c.higher;
    EXPECT_GT(higher, lower) << c.higher << " > " << c.lower;
  }
  // Versions that differ only in build metadata must be equal in precedence and also not less than
  // each other, so operator< cannot break the tie by the build text.
  for (const auto& [a, b] :
       {std::pair{"1.0.0-rc.1+x", "1.0.0-rc.1+y.2"}, std::pair{"2.0.0+001", "2.0.0"}}) {
    EXPECT_TRUE(same_precedence(*parse_version(a), *parse_version(b))) << a << " = " << b;
    EXPECT_FALSE(*parse_version(a) < *parse_version(b)) << a << " < " << b;
  }
}

}  // namespace
}  // namespace halvane

#include "notify/badge_rules.h"

#include <gtest/gtest.h>

namespace corvenda {
namespace {

TEST(CountInTitleTest, ReadsALeadingCountInParentheses) {
  struct Case {
    const char* title;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"(3) Inbox", 3},
      {"(3)", 0},
      {"(3)Inbox", 0},
      {"( 3) Inbox", 0},
      {"(3 ) Inbox", 0},
      {"Inbox (3) ", 0},
      {"(3a) Inbox", 0},
      {"() Inbox", 0},
      {"(007) Inbox", 7},
      {"(123456789) Inbox", 9999},
      {"(1234567890) Inbox", 0},
      {"(10000) x", 9999},
      {"(9999) x", 9999},
      {"(0) x", 0},
      {"(3)\tInbox", 3},
      {"(3)\u00A0Inbox", 3},
      {"(3)\u3000Inbox", 3},
      {"(3)\u2028", 3},
      {"(3)\u200BInbox", 0},  // zero-width space is not white space
      {"(3", 0},
      {"", 0},
      {"(٣) Inbox", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_in_title(c.title), c.count) << c.title;
}

TEST(UnreadTooltipTest, PluralRuleInEveryLanguage) {
  struct Case {
    std::uint32_t count;
    const char* language;
    const char* tooltip;
  };
  const Case cases[] = {
      {0, "ru", "Corvenda"},
      {0, "en", "Corvenda"},
      {1, "ru", "Corvenda — 1 непрочитанное"},
      {21, "ru", "Corvenda — 21 непрочитанное"},
      {101, "ru", "Corvenda — 101 непрочитанное"},
      {11, "ru", "Corvenda — 11 непрочитанных"},
      {111, "ru", "Corvenda — 111 непрочитанных"},
      {2, "ru", "Corvenda — 2 непрочитанных"},
      {25, "ru", "Corvenda — 25 непрочитанных"},
      {1, "en", "Corvenda — 1 unread"},
      {25, "en", "Corvenda — 25 unread"},
      {1, "fr", "Corvenda — 1 non lu"},
      {21, "fr", "Corvenda — 21 non lu"},
      {11, "fr", "Corvenda — 11 non lus"},
      {2, "fr", "Corvenda — 2 non lus"},
      {0, "fr", "Corvenda"},
      {1, "de", "Corvenda — 1 ungelesen"},
      {111, "de", "Corvenda — 111 ungelesen"},
      {0, "de", "Corvenda"},
      {9999, "ru", "Corvenda — 9999 непрочитанных"},
      {9991, "ru", "Corvenda — 9991 непрочитанное"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unread_tooltip(c.count, "Corvenda", c.language), c.tooltip)
        << c.count << " " << c.language;
}

TEST(LauncherAppUriTest, NamesTheDesktopEntry) {
  EXPECT_EQ(launcher_app_uri("app.corvenda.messenger"),
            "application://app.corvenda.messenger.desktop");
}

}  // namespace
}  // namespace corvenda

#include <gtest/gtest.h>

#include <string>

#include "windows_linux_page/new_window.h"

namespace corvenda {
namespace {

TEST(CallLaunchTest, AppModeCommandLine) {
  const std::string url = "https://a.b.c/call?room=a%20b&x=1";
  struct Case {
    const char* browser;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // Each word quoted; the URL's "%" doubled for the desktop-entry expansion.
      {"/usr/bin/google-chrome-beta %U",
       "'/usr/bin/google-chrome-beta' '--app=https://a.b.c/call?room=a%%20b&x=1'"},
      {"/opt/brave.com/brave/brave-browser --profile-directory=Work %u",
       "'/opt/brave.com/brave/brave-browser' '--profile-directory=Work' "
       "'--app=https://a.b.c/call?room=a%%20b&x=1'"},
      {"'/opt/my browser/chrome' --x=%u",
       "'/opt/my browser/chrome' '--x=%u' '--app=https://a.b.c/call?room=a%%20b&x=1'"},
      {"%U", std::nullopt},  // nothing but field codes
      {"%u @@u @@", std::nullopt},
      {"", std::nullopt},                  // no words
      {"chrome 'unclosed", std::nullopt},  // does not parse
  };
  for (const Case& c : cases)
    EXPECT_EQ(app_mode_command_line(c.browser, url), c.expected) << c.browser;
}

}  // namespace
}  // namespace corvenda

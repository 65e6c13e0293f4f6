#include "windows_linux_page/page_restart.h"

#include <gtest/gtest.h>

namespace corvenda {
namespace {

using std::chrono::seconds;

TEST(RestartPause, GrowsWhileEndsKeepComingAndResetsAfterACalmSpell) {
  const Clock::time_point start{};
  // Seconds after the start at which a process ended, and the pause each end gets.
  const std::pair<int, int> ends[] = {
      {100, 0},   // the first end: shown again at once
      {101, 1},   {102, 2}, {105, 4}, {110, 8}, {120, 16}, {140, 32},
      {150, 60},  // never longer than a minute
      {160, 60},
      {219, 60},  // 59 s after the one before: still the same trouble
      {279, 0},   // a calm minute: at once again
      {280, 1},
  };
  RestartBackoff backoff;
  for (const auto& [at, pause] : ends)
    EXPECT_EQ(restart_pause(backoff, start + seconds(at)), seconds(pause)) << "end at " << at;
}

TEST(RestartPause, LogLineSaysWhyAndWhen) {
  EXPECT_EQ(web_process_end_line("crashed", seconds(0)),
            "web process: a web process crashed; its windows show their pages again");
  EXPECT_EQ(web_process_end_line("ended", seconds(4)),
            "web process: a web process ended; its windows show their pages again in 4 s");
}

}  // namespace
}  // namespace corvenda

#include "updates_win/update_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace corvenda {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

TEST(UpdateRulesTest, PeriodicScheduleFollowsBothClocks) {
  // The last check ended at wall 1000 h, monotonic 5 h.
  const ClockReading last{nanoseconds(1000h), nanoseconds(5h)};
  struct Case {
    const char* what;
    nanoseconds wall_passed;  // may be negative: the wall clock was set back
    nanoseconds mono_passed;
    bool due;
  } cases[] = {
      {"right after the check", 0ns, 0ns, false},
      {"one wake interval", 600s, 600s, false},
      {"just under an hour", 3599s + 999999999ns, 3599s + 999999999ns, false},
      {"an hour of wall-clock time", 3600s, 3600s, true},
      {"an hour on the wall, less on the monotonic clock", 3600s, 3000s, true},
      {"a jump of exactly 60 s does not count", 660s, 600s, false},
      {"a jump of 60 s and 1 ns counts", 660s + 1ns, 600s, true},
      {"a suspend of ten minutes", 1200s, 600s, true},
      {"a suspend right after the check", 61s, 0s, true},
      {"the monotonic clock ahead of the wall", 600s, 1200s, false},
      {"wall clock set back by a day", -24h, 600s, false},
      {"set back an hour, then ninety minutes pass", 30min, 90min, false},
      {"set back, then an hour past the last check", 3600s, 7200s, true},
  };
  for (const auto& c : cases) {
    const ClockReading now{last.wall + c.wall_passed, last.mono + c.mono_passed};
    EXPECT_EQ(periodic_check_due(last, now), c.due) << c.what;
  }
}

// The periodic thread sleeps until the deadline and wakes early only when a clock jumps: the
// deadline must be the very moment the schedule falls due while the clocks run alike, neither
// a nanosecond early nor later.
TEST(UpdateRulesTest, PeriodicDeadlineIsWhenTheScheduleFallsDue) {
  const ClockReading lasts[] = {
      {nanoseconds(0), nanoseconds(0)},
      {nanoseconds(1000h), nanoseconds(5h)},
      {nanoseconds(1000h) + 123456789ns, nanoseconds(2h) + 987654321ns},
  };
  for (const ClockReading& last : lasts) {
    const nanoseconds until = periodic_check_deadline(last) - last.wall;
    const ClockReading before{last.wall + until - 1ns, last.mono + until - 1ns};
    const ClockReading at{last.wall + until, last.mono + until};
    EXPECT_FALSE(periodic_check_due(last, before)) << last.wall.count();
    EXPECT_TRUE(periodic_check_due(last, at)) << last.wall.count();
  }
}

TEST(UpdateRulesTest, RepeatLimitCountsWholeSeconds) {
  struct Case {
    nanoseconds elapsed;
    bool within;
  } cases[] = {{0ns, true},     {86399s, true},        {86399s + 999999999ns, true},
               {86400s, false}, {86400s + 1ns, false}, {48h, false}};
  for (const auto& c : cases)
    EXPECT_EQ(within_repeat_limit(c.elapsed), c.within) << c.elapsed.count();
}

TEST(UpdateRulesTest, AutomaticRepeatsOfOneVersionWaitADay) {
  struct Case {
    const char* what;
    std::optional<std::string_view> last;
    nanoseconds elapsed;
    const char* version;
    bool interactive;
    bool due;
  } cases[] = {
      {"first ever", std::nullopt, 0ns, "1.0.51", false, true},
      {"same version an hour later", "1.0.51", 1h, "1.0.51", false, false},
      {"same version 86399.9 s later", "1.0.51", 86399s + 900ms, "1.0.51", false, false},
      {"same version 86400 s later", "1.0.51", 86400s, "1.0.51", false, true},
      {"a newer version at once", "1.0.51", 1s, "1.0.52", false, true},
      {"versions compare as exact texts", "1.0.51", 1s, "1.0.51+b", false, true},
      {"interactive: always", "1.0.51", 0ns, "1.0.51", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(repeat_due(c.last, c.elapsed, c.version, c.interactive), c.due) << c.what;
}

TEST(UpdateRulesTest, AptCommandFromTheSourceFiles) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/apt-test-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path root = tmpl;
  const fs::path dir = root / "sources.list.d";
  const fs::path elsewhere = root / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    bool upgrade;
  } cases[] = {
      {"no folder", [] {}, false},
      {"empty folder", [&] { fs::create_directories(dir); }, false},
      {"corvenda.sources", [&] { std::ofstream(dir / "corvenda.sources") << "Types: deb\n"; },
       true},
      {"corvenda.list", [&] { std::ofstream(dir / "corvenda.list") << "deb x y z\n"; }, true},
      {"both",
       [&] {
         std::ofstream{dir / "corvenda.sources"};
         std::ofstream{dir / "corvenda.list"};
       },
       true},
      {"an empty file counts", [&] { std::ofstream{dir / "corvenda.list"}; }, true},
      {"folders of those names do not count",
       [&] {
         fs::create_directories(dir / "corvenda.sources");
         fs::create_directories(dir / "corvenda.list");
       },
       false},
      {"a link to a file counts",
       [&] {
         std::ofstream{elsewhere};
         fs::create_symlink(elsewhere, dir / "corvenda.sources");
       },
       true},
      {"a dangling link does not",
       [&] { fs::create_symlink(root / "missing", dir / "corvenda.sources"); }, false},
      {"a link to a folder does not",
       [&] {
         fs::create_directories(root / "folder");
         fs::create_symlink(root / "folder", dir / "corvenda.list");
       },
       false},
      {"other products' files do not",
       [&] {
         std::ofstream{dir / "other.list"};
         std::ofstream{dir / "corvenda.list.save"};
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::remove_all(root / "folder");
    fs::remove(elsewhere);
    fs::create_directories(dir);
    if (std::string(c.what) == "no folder") fs::remove_all(dir);
    c.lay_out();
    AptCommand chosen = choose_apt_command(root.string());
    if (c.upgrade) {
      EXPECT_EQ(chosen.command, APT_UPGRADE_COMMAND) << c.what;
      EXPECT_EQ(chosen.text_key, "updates.aptUpgrade") << c.what;
    } else {
      EXPECT_EQ(chosen.command, apt_add_command()) << c.what;
      EXPECT_EQ(chosen.text_key, "updates.aptAdd") << c.what;
    }
  }
  fs::remove_all(root);

  EXPECT_EQ(APT_UPGRADE_COMMAND.size(), 44u);
  EXPECT_TRUE(apt_add_command().starts_with("wget -qO- https://"));
  EXPECT_TRUE(apt_add_command().ends_with("/desktop/linux/install.sh | sudo bash"));
  EXPECT_EQ(apt_sources_file("/etc/apt"), "/etc/apt/sources.list.d/corvenda.sources");
  EXPECT_EQ(apt_list_file("/etc/apt"), "/etc/apt/sources.list.d/corvenda.list");
}

TEST(UpdateRulesTest, NoticeTextFillsVersionThenCommand) {
  EXPECT_EQ(apt_notice_text("v{version}: {command} ({version})", "1.0.51", "run {version}"),
            "v1.0.51: run {version} (1.0.51)");
}

}  // namespace
}  // namespace corvenda

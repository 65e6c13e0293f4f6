#include "lib/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace corvenda {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/corvenda-log-test.XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& p, std::size_t n, char c) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(n, c);
}

TEST(LogLineTest, DatesFollowTheCivilCalendar) {
  struct Case {
    std::uint64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00 x\n"},
      {951782400, "2000-02-29 00:00:00 x\n"},   // leap day of a year divisible by 400
      {4107542399, "2100-02-28 23:59:59 x\n"},  // 2100 is no leap year
      {4107542400, "2100-03-01 00:00:00 x\n"},
      {1798761599, "2026-12-31 23:59:59 x\n"},
      {253402300800, "10000-01-01 00:00:00 x\n"},  // the year keeps growing past four digits
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogLine({c.seconds, "x"}).format(), c.expected) << c.seconds;
}

// Whatever a line quotes stays on that line: no text can split it or forge another one.
TEST(LogLineTest, ControlCharactersAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/tmp/a b/Corvenda.AppImage ünï \\n", "/tmp/a b/Corvenda.AppImage ünï \\n"},
      {"update x\n2026-01-01 00:00:00 update 1.0.50 \u2192 1.0.51 verified: held",
       "update x\\n2026-01-01 00:00:00 update 1.0.50 \u2192 1.0.51 verified: held"},
      {"a\rb\tc\x1b[1m\x7f\x01", "a\\rb\\tc\\x1b[1m\\x7f\\x01"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"next\u0085line\u009b", "next\\u{85}line\\u{9b}"},
      {"a\u2028b\u2029c\u2027", "a\\u{2028}b\\u{2029}c\u2027"},
      // Bytes that are no UTF-8 of a control pass as they are; a lone C2 too.
      {"\x85\xC2\xE2\x80", "\x85\xC2\xE2\x80"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escape_log_text(text), escaped);
    EXPECT_EQ(LogLine({0, text}).format(), "1970-01-01 00:00:00 " + escaped + "\n");
  }
}

TEST(LogRotationTest, MovesOnlyLogsLargerThanOneMebibyte) {
  struct Case {
    std::size_t size;
    bool rotated;
  } cases[] = {{0, false}, {1048576, false}, {1048577, true}, {3000000, true}};
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir.path / "corvenda.log", c.size, 'n');
    write_bytes(dir.path / "corvenda.1.log", 10, 'o');
    std::string path = prepare_log_path(dir.path.string());
    EXPECT_EQ(path, (dir.path / "corvenda.log").string());
    if (c.rotated) {
      EXPECT_FALSE(fs::exists(dir.path / "corvenda.log")) << c.size;
      EXPECT_EQ(fs::file_size(dir.path / "corvenda.1.log"), c.size) << "previous one replaced";
      ASSERT_TRUE(append_log_line(path, "next"));
      EXPECT_EQ(fs::file_size(dir.path / "corvenda.log"), 25u) << "a new log starts";
    } else {
      EXPECT_EQ(fs::file_size(dir.path / "corvenda.log"), c.size) << c.size;
      EXPECT_EQ(fs::file_size(dir.path / "corvenda.1.log"), 10u);
    }
  }
}

TEST(LogRotationTest, CreatesMissingDirectories) {
  TempDir dir;
  std::string nested = (dir.path / "a" / "b" / "logs").string();
  std::string path = prepare_log_path(nested);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(append_log_line(path, "hello"));
  EXPECT_FALSE(append_log_line((dir.path / "missing" / "corvenda.log").string(), "lost"));
}

// LOG_FILE is set once per process, so these tests share one directory.
class WriteLogTest : public ::testing::Test {
 protected:
  static fs::path dir() {
    static TempDir d;
    static bool opened = (open_log_file(d.path.string()), true);
    (void)opened;
    return d.path;
  }
  static fs::path log() { return dir() / "corvenda.log"; }
};

TEST_F(WriteLogTest, ConcurrentWritersGiveWholeLines) {
  fs::remove(log());
  constexpr int threads = 8, lines = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < lines; ++i)
        write_log("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                  std::string(300, static_cast<char>('a' + t)));
    });
  for (auto& w : workers) w.join();

  std::istringstream in(read_file(log()));
  std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d thread (\d) line \d+ ([a-h])\2{299})");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
    EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0'));
  }
  EXPECT_EQ(count, threads * lines);
}

TEST_F(WriteLogTest, EveryLineIsOneLineOfTheFile) {
  fs::remove(log());
  write_log("update check failed: the manifest's key x\n2026-01-01 00:00:00 update forged\r");
  write_log("panic: panicked at x.cpp:1:2:\nboom\ndisabled backtrace");
  EXPECT_TRUE(std::regex_match(
      read_file(log()),
      std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d update check failed: the manifest's key )"
                 R"(x\\n2026-01-01 00:00:00 update forged\\r\n)"
                 R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d panic: panicked at x\.cpp:1:2:\\nboom\\n)"
                 R"(disabled backtrace\n)")))
      << read_file(log());
}

TEST_F(WriteLogTest, DeletedLogIsCreatedAgain) {
  write_log("before");
  fs::remove(log());
  write_log("after");
  std::string text = read_file(log());
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_NE(text.find(" after\n"), std::string::npos);
}

TEST_F(WriteLogTest, SecondOpenKeepsTheFirstPath) {
  const fs::path first = log();
  TempDir other;
  open_log_file(other.path.string());
  EXPECT_EQ(current_log_path(), first.string());
}

TEST(PanicLineTest, HoldsLocationMessageAndBacktrace) {
  halvane::PanicInfo info;
  info.file = "src/lib/x.cpp";
  info.line = 12;
  info.column = 5;
  info.message = "boom";
  info.backtrace = "disabled backtrace";
  EXPECT_EQ(panic_line(info), "panic: panicked at src/lib/x.cpp:12:5:\nboom\ndisabled backtrace");
  info.message.reset();
  EXPECT_EQ(panic_line(info), "panic: panicked at src/lib/x.cpp:12:5\ndisabled backtrace");
}

}  // namespace
}  // namespace corvenda

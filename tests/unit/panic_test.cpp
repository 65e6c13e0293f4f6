#include "shell/panic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/log_file.h"

namespace corvenda {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The death tests' children start afresh (the binary runs again, up to the death test's
// statement): a child forked from a process that has threads, as a whole run of this binary
// may, could hang on a lock another thread held. The child finds the parent's folder in the
// environment, and as it opens no log before the statement, its log is the folder's.
constexpr const char* DIR_VARIABLE = "CORVENDA_PANIC_TEST_DIR";

class PanicLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv(DIR_VARIABLE)) {
      dir_ = inherited;
      return;
    }
    char tmpl[] = "/tmp/corvenda-panic-test.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv(DIR_VARIABLE, dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(DIR_VARIABLE);
    fs::remove_all(dir_);
  }

  // Runs in the death test's child: logging on, the hook installed, then the fault.
  void start_logging() {
    open_log_file(dir_.string());
    install_panic_hook();
  }
  std::string log() const { return read_file(dir_ / "corvenda.log"); }

  fs::path dir_;
};

const char* const LINE_START = R"((?:^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d panic: panicked at )";

TEST_F(PanicLogTest, PanicIsLoggedThenReportedAndEndsWith101) {
  EXPECT_EXIT(
      {
        start_logging();
        std::thread([] { halvane::panic("boom on a worker"); }).join();
      },
      ::testing::ExitedWithCode(101),
      "panicked at .*panic_test.cpp:[0-9]+:[0-9]+:\nboom on a worker");
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(std::string(LINE_START) +
                       R"(.*panic_test\.cpp:\d+:\d+:\\nboom on a worker\\ndisabled backtrace\n$)")))
      << text;
}

TEST_F(PanicLogTest, UncaughtExceptionIsLoggedOnce) {
  EXPECT_DEATH(
      {
        start_logging();
        std::thread([] { throw std::runtime_error("nobody caught me"); }).join();
      },
      "uncaught exception: nobody caught me");
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(
      text, std::regex(std::string(LINE_START) + R"(<unknown>:0:0:\\nuncaught exception: nobody )"
                                                 R"(caught me\\ndisabled backtrace\n$)")))
      << text;
}

TEST_F(PanicLogTest, FatalSignalIsLoggedAndKeepsItsDefaultAction) {
  EXPECT_EXIT(
      {
        start_logging();
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string text = log();
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(std::string(LINE_START) + R"(<unknown>:0:0:\\nfatal signal 11 \(SIGSEGV\)\\n)"
                                           R"(disabled backtrace\n$)")))
      << text;
}

TEST_F(PanicLogTest, WithoutALogThePanicStillReportsAndEnds) {
  EXPECT_EXIT(halvane::panic("no log yet"), ::testing::ExitedWithCode(101), "no log yet");
  EXPECT_FALSE(fs::exists(dir_ / "corvenda.log"));
}

}  // namespace
}  // namespace corvenda

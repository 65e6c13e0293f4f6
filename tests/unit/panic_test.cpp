#include "shell/panic.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

class PanicLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvenda-panic-test.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs in the death test's child: logging on, the hook installed, then the fault.
  void start_logging() {
    open_log_file(dir_.string());
    install_panic_hook();
  }
  // When this process opened the log earlier (all tests in one process), the death test's
  // child keeps that log, as LOG_FILE is set only once.
  std::string log() const {
    const std::string opened = current_log_path();
    return read_file(opened.empty() ? dir_ / "corvenda.log" : fs::path(opened));
  }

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
                       R"(.*panic_test\.cpp:\d+:\d+:\nboom on a worker\ndisabled backtrace\n$)")))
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
      text, std::regex(std::string(LINE_START) + "<unknown>:0:0:\nuncaught exception: nobody "
                                                 "caught me\ndisabled backtrace\n$")))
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
      text, std::regex(std::string(LINE_START) + "<unknown>:0:0:\nfatal signal 11 \\(SIGSEGV\\)\n"
                                                 "disabled backtrace\n$")))
      << text;
}

TEST_F(PanicLogTest, WithoutALogThePanicStillReportsAndEnds) {
  EXPECT_EXIT(halvane::panic("no log yet"), ::testing::ExitedWithCode(101), "no log yet");
  EXPECT_FALSE(fs::exists(dir_ / "corvenda.log"));
}

}  // namespace
}  // namespace corvenda

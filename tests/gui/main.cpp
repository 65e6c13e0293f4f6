// The GUI tier's entry point. CTest runs one test per process, each in its own throw-away
// desktop (tests/env/with-desktop.sh), and names it with --gtest_filter.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A filter that names no test would otherwise pass without testing anything.
  if (!GTEST_FLAG_GET(list_tests) && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "gui_tests: no test matches the filter\n");
    return 1;
  }
  return status;
}

// The D-Bus tier's entry point. CTest runs one test per process, each in its own throw-away
// desktop (tests/env/with-desktop.sh), and names it with --gtest_filter.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests run whole applications; GLib and GDBus start threads of their own, and a
  // child forked from a threaded process can hang on a lock another thread held. The child
  // starts afresh instead (the binary runs again, up to the death test's statement).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The tray's item id is built from the program name; make it the same wherever we run.
  g_set_prgname("dbus_tests");
  const int status = RUN_ALL_TESTS();
  // A filter that names no test would otherwise pass without testing anything.
  if (!GTEST_FLAG_GET(list_tests) && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "dbus_tests: no test matches the filter\n");
    return 1;
  }
  return status;
}

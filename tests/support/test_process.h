// A helper process of a test (a fake service, a fixture server), recorded with
// with-desktop.sh so that it ends with the test's desktop even when the test dies first.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "shell/gobject.h"

namespace halvane::test {

// Null, and a test failure, when the process cannot start.
inline Ref<GSubprocess> start_test_process(const char* const* argv, GSubprocessFlags flags,
                                           const char* what) {
  GError* error = nullptr;
  auto process = Ref<GSubprocess>::adopt(g_subprocess_newv(argv, flags, &error));
  if (!process) {
    GErrorPtr owned(error);
    ADD_FAILURE() << "cannot start " << what << ": " << error->message;
    return process;
  }
  if (const char* pids = g_getenv("TESTENV_PIDS_FILE")) {
    if (FILE* file = std::fopen(pids, "a")) {
      std::fprintf(file, "%s\n", g_subprocess_get_identifier(process.get()));
      std::fclose(file);
    }
  }
  return process;
}

}  // namespace halvane::test

// Waiting on a condition with a deadline while the GLib main loop runs.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace halvane::test {

// Runs the default main context until done() holds or the limit passes; what done() says then.
inline bool run_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  bool expired = false;
  guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Conditions outside the loop (a file, another thread) are looked at every 10 ms.
  guint ticker = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
  if (!expired) g_source_remove(timer);
  return done();
}

}  // namespace halvane::test

#include "shell/after_load.h"

#include <webkit2/webkit2.h>

#include <utility>

#include "shell/app.h"
#include "shell/panic.h"

namespace halvane {
namespace {

// Owned by the signal handler: disconnecting it (or the view's end) frees it.
struct Waiting {
  WebKitWebView* view;
  std::function<void()> job;
  gulong handler = 0;
  guint latest = 0;  // the time-out's source, while it is pending
};

// The first of the load's end and the time-out runs the job; the other is let go.
void run_once(Waiting* waiting) {
  std::function<void()> job = std::move(waiting->job);
  if (waiting->latest) g_source_remove(std::exchange(waiting->latest, 0u));
  g_signal_handler_disconnect(waiting->view, waiting->handler);  // frees `waiting`
  // The drawing and the engine's messages of the finished load come first.
  App::run_on_main_thread_last(std::move(job));
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  try {
    run_once(static_cast<Waiting*>(data));
  } catch (const std::exception& e) {
    panic(std::string("work after a page's load failed: ") + e.what());
  }
}

gboolean latest_cb(gpointer data) noexcept {
  try {
    auto* waiting = static_cast<Waiting*>(data);
    waiting->latest = 0;  // this source ends with this call
    run_once(waiting);
  } catch (const std::exception& e) {
    panic(std::string("work after a page's load failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_waiting(gpointer data, GClosure*) {
  auto* waiting = static_cast<Waiting*>(data);
  if (waiting->latest) g_source_remove(waiting->latest);
  delete waiting;
}

}  // namespace

void after_load(WebKitWebView* view, std::function<void()> job) {
  if (!webkit_web_view_is_loading(view)) {
    job();
    return;
  }
  auto* waiting = new Waiting{view, std::move(job)};
  waiting->handler = g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed_cb),
                                           waiting, free_waiting, GConnectFlags(0));
  waiting->latest =
      g_timeout_add_seconds(static_cast<guint>(AFTER_LOAD_LATEST.count()), latest_cb, waiting);
}

}  // namespace halvane

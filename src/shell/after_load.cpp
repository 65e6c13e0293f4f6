#include "shell/after_load.h"

#include <webkit2/webkit2.h>

#include "shell/app.h"
#include "shell/panic.h"

namespace halvane {
namespace {

struct Waiting {
  std::function<void()> job;
  gulong handler = 0;
};

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  try {
    auto* waiting = static_cast<Waiting*>(data);
    std::function<void()> job = std::move(waiting->job);
    // Disconnecting frees `waiting`.
    g_signal_handler_disconnect(view, waiting->handler);
    // The drawing and the engine's messages of the finished load come first.
    App::run_on_main_thread_last(std::move(job));
  } catch (const std::exception& e) {
    panic(std::string("work after a page's load failed: ") + e.what());
  }
}

void free_waiting(gpointer data, GClosure*) { delete static_cast<Waiting*>(data); }

}  // namespace

void after_load(WebKitWebView* view, std::function<void()> job) {
  if (!webkit_web_view_is_loading(view)) {
    job();
    return;
  }
  auto* waiting = new Waiting{std::move(job)};
  waiting->handler = g_signal_connect_data(view, "load-changed", G_CALLBACK(load_changed_cb),
                                           waiting, free_waiting, GConnectFlags(0));
}

}  // namespace halvane

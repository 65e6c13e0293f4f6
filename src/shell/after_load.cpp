#include "shell/after_load.h"

#include <webkit2/webkit2.h>

#include <exception>
#include <string>

#include "shell/panic.h"

namespace halvane {
namespace {

struct Waiting {
  std::function<void()> job;
  gulong handler = 0;
};

gboolean run_job(gpointer data) noexcept {
  auto* job = static_cast<std::function<void()>*>(data);
  try {
    (*job)();
  } catch (const std::exception& e) {
    panic(std::string("a job after the load failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* waiting = static_cast<Waiting*>(data);
  auto* job = new std::function<void()>(std::move(waiting->job));
  // Disconnecting frees `waiting`.
  g_signal_handler_disconnect(view, waiting->handler);
  // At low priority: the drawing and the engine's messages of the finished load come first.
  g_idle_add_full(G_PRIORITY_LOW, run_job, job, free_job);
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

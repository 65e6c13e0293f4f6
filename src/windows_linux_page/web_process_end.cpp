#include "windows_linux_page/web_process_end.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/app_context.h"
#include "lib/log_file.h"
#include "shell/panic.h"
#include "windows_linux_page/navigation_policy.h"
#include "windows_linux_page/page_restart.h"

namespace corvenda {
namespace {

// Main thread only.
RestartBackoff BACKOFF;
// The pause of the end whose windows are being told now; every view of a process hears of its
// end in one turn of the main loop, and an idle callback forgets it after that turn.
std::optional<std::chrono::seconds> THIS_END;

gboolean forget_this_end(gpointer) noexcept {
  THIS_END.reset();
  return G_SOURCE_REMOVE;
}

struct ShowAgain {
  std::weak_ptr<halvane::Window> window;
  std::optional<std::string> url;  // none: the window closes
};

gboolean show_again(gpointer data) noexcept {
  try {
    const auto* again = static_cast<ShowAgain*>(data);
    if (auto window = again->window.lock()) {
      if (again->url)
        window->navigate(*again->url);
      else
        window->destroy();
    }
  } catch (const std::exception& e) {
    halvane::panic(std::string("showing a page again failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

const char* why(halvane::WebProcessEnd end) {
  switch (end) {
    case halvane::WebProcessEnd::Crashed:
      return "crashed";
    case halvane::WebProcessEnd::MemoryLimit:
      return "went over its memory limit";
    case halvane::WebProcessEnd::Terminated:
      break;
  }
  return "ended";
}

// What the window shows again; none when it closes instead.
std::optional<std::string> page_to_show(halvane::App& app, halvane::Window& window) {
  if (window.label() == MAIN_WINDOW_LABEL) {
    if (auto frontend = configured_frontend_url(app.context())) return frontend->href();
  }
  const std::string uri = window.url();
  auto url = halvane::parse_url(uri);
  if (url && (url->scheme == "https" || url->scheme == "http")) return uri;
  if (window.label() == MAIN_WINDOW_LABEL && !uri.empty()) return uri;
  return std::nullopt;
}

}  // namespace

halvane::WindowBuilder& set_web_process_end_handler(halvane::WindowBuilder& builder,
                                                    halvane::App& app) {
  builder.on_web_process_ended = [&app](halvane::Window& window, halvane::WebProcessEnd end) {
    on_web_process_ended(app, window, end);
  };
  return builder;
}

void on_web_process_ended(halvane::App& app, halvane::Window& window, halvane::WebProcessEnd end) {
  if (!THIS_END) {
    THIS_END = restart_pause(BACKOFF, Clock::now());
    write_log(web_process_end_line(why(end), *THIS_END));
    g_idle_add(forget_this_end, nullptr);
  }
  auto* again = new ShowAgain{window.weak_from_this(), page_to_show(app, window)};
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(THIS_END->count() * 1000), show_again,
                     again, [](gpointer data) { delete static_cast<ShowAgain*>(data); });
}

}  // namespace corvenda

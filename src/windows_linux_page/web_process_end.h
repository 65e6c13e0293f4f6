// A web process that ends while the program runs (a crash, the memory limit, ended from
// outside or by a reload of a hung page) leaves its web views empty: the windows it served show
// their pages again by themselves, the main window the front end.
#pragma once

#include "shell/app.h"
#include "shell/window.h"

namespace corvenda {

// Installs `on_web_process_ended` as the builder's hook.
halvane::WindowBuilder& set_web_process_end_handler(halvane::WindowBuilder& builder,
                                                    halvane::App& app);

// One window's web process has ended: the first window told of an end writes its log line;
// each window then, after the pause `restart_pause` gives, shows its page again: the main
// window the front end, an entity window the page it showed; a pop-up, whose blob went with
// the process, closes. GTK main thread.
void on_web_process_ended(halvane::App& app, halvane::Window& window, halvane::WebProcessEnd end);

}  // namespace corvenda

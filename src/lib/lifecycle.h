// The window lifecycle: the tray icon and its menu, quitting (asking first during a call),
// hiding instead of closing the main window, and ending the web processes on exit.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/tray.h"

namespace corvenda {

inline constexpr std::string_view MAIN_TRAY_ID = "main";
inline constexpr std::string_view CALL_WINDOW_PREFIX = "call-";

// The plugin "corvenda-lifecycle": a window-ready hook and an event hook.
halvane::Plugin lifecycle_plugin();

void lifecycle_window_ready(halvane::Window& window);
void lifecycle_on_event(halvane::App& app, const halvane::RunEvent& event);
void handle_menu_event(halvane::App& app, const std::string& menu_id);
void tray_icon_clicked(halvane::App& app, const halvane::TrayClick& click);

// The tray menu: show_main, check_updates, a separator, quit; texts in the process's language.
std::vector<halvane::TrayMenuItem> tray_menu(std::string_view package_name);

// Shows, unminimises and focuses the main window. Any thread.
void show_main_window(halvane::App& app);
// Whether a window whose label begins with "call-" is open. Any thread.
bool call_in_progress(halvane::App& app);
// Quits with status 0, asking first on a thread of its own while a call is in progress.
void quit_app(halvane::App& app);
// Asks whether to leave the call and quits on the first button. Not on the main thread.
void confirm_quit(halvane::App& app);
// Hides the main window when a tray host can bring it back, else minimises it.
void hide_or_minimize_main(halvane::App& app, halvane::Window& main_window);

}  // namespace corvenda

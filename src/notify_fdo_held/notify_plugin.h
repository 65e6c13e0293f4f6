// The plugin "corvenda-notify": the notification identity, the notification service's signals
// (closed notifications, activation tokens, clicks), closing the held notifications on exit and
// the end of the main window's attention request when it gains focus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace corvenda {

// The script a click evaluates in the main page: this text, a double quote, the key, a double
// quote and ")". The key has passed the token rule, so it holds no quote or backslash.
inline constexpr std::string_view NOTIFICATION_CLICK_SCRIPT =
    "window.__corvendaNotify && window.__corvendaNotify.click(";
std::string notification_click_script(std::string_view key);

// The plugin, with the page script it hands the window shell.
halvane::Plugin notify_plugin();

halvane::Status notify_plugin_setup(halvane::App& app, const nlohmann::json& settings);
void notify_plugin_on_event(halvane::App& app, const halvane::RunEvent& event);

// Takes out of the register every held notification (no tag) or the page notifications of the
// tag's thread, then closes them on the desktop. Main thread.
void close_held_notifications(const std::optional<std::string>& tag);

// The exit's close: every held notification, and from now on every desktop id that a send
// still under way gets back (the register is closing). Main thread.
void close_held_notifications_at_exit();

// Opens the folder of a saved download with the desktop's default application for it; the
// activation token, when there is one, goes into that program's environment only. Failures
// are dropped. Main thread.
void open_saved_download_folder(const std::string& folder, const std::optional<std::string>& token);

// Runs `clicked` on the main thread. Any thread.
void post_notification_click(halvane::App& app, std::string key);
// Brings the main window forward and fires the page notification's click, in a document of
// the front end's origin only. Main thread.
void clicked(halvane::App& app, const std::string& key);

}  // namespace corvenda

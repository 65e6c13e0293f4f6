// The update checks: the plugin "corvenda-updates" with its periodic thread, the manual check
// from the tray, the one check procedure with its outcomes, and the .deb notice.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/https_client.h"

namespace corvenda {

struct UpdateCheck {
  halvane::App* app;
  bool interactive;  // asked for from the tray
};

struct AptNotice {
  std::string version;
  std::chrono::steady_clock::time_point noticed_at;  // the monotonic clock
};

extern std::atomic<bool> CHECK_RUNNING;
extern std::atomic<bool> DOWNLOADING;

// The plugin "corvenda-updates": the periodic thread starts once the main page has loaded.
halvane::Plugin updates_plugin();
halvane::Status updates_plugin_setup(halvane::App& app, const nlohmann::json& config);
// At the exit, lets the held update go and removes its file, and that of a download under way.
void updates_plugin_on_event(halvane::App& app, const halvane::RunEvent& event);

// Clears leftovers of an interrupted update, then checks a minute after `started` and on
// schedule from then on.
[[noreturn]] void periodic_update_thread(halvane::App& app,
                                         std::chrono::steady_clock::time_point started);
void manual_update_thread(halvane::App& app);

// The one check procedure. On the periodic or a manual check thread only, never the main
// thread or a worker of the shared runtime: it blocks on the network and on dialogs.
void check_for_update(const UpdateCheck& check);

// The self-update component's HTTPS client with its connect and read time-outs set.
halvane::HttpsClientSettings configure_update_client(halvane::HttpsClientSettings settings);

// Puts the command on the clipboard. GTK main thread only.
void copy_update_command(const std::string& command);

}  // namespace corvenda

// The unread badge: the tray tooltip, the Unity launcher entry and the main window's attention
// request, from the page's notify_badge.
#pragma once

#include <cstdint>

#include "lib/commands.h"
#include "shell/app.h"

namespace corvenda {

// The application the badge is applied to; set once by the notification plugin's set-up.
void set_badge_app(halvane::App& app);

// Main thread, called by the dispatcher. Replies null in every case.
DispatchOutcome notify_badge(const CommandCall& call);

// Runs apply_badge on the main thread. Any thread.
void post_badge_update(halvane::App& app, std::uint32_t count);
// Main thread.
void apply_badge(halvane::App& app, std::uint32_t count);

}  // namespace corvenda

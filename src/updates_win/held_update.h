// The held update: a downloaded, verified package waiting for the user in a private file
// beside the AppImage (disk, not memory), the offer to relaunch into it (at most daily for
// automatic offers, never during a call), its installation and the restart, and the
// one-button information dialog of every update message.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/updater.h"

namespace corvenda {

struct HeldUpdate {
  halvane::UpdateDescription update;
  // The package's file; dropping the held update removes it.
  halvane::ReplacementFile package;
};

struct UpdateOffer {
  std::string version;
  std::chrono::steady_clock::time_point offered_at;  // the monotonic clock
};

// A copy of the held update's offered version, or none. Any thread.
std::optional<std::string> held_update_version();
// Holds an update, dropping (and so removing the file of) any held before. Any thread.
void hold_update(halvane::UpdateDescription update, halvane::ReplacementFile package);
// Moves the held update out, leaving none. Any thread.
std::optional<HeldUpdate> take_held_update();

// Offers the held update, if any; installs and restarts when the user accepts. On an update
// check's thread only (it blocks on dialogs).
void offer_held_update(halvane::App& app, bool interactive);

// A blocking information dialog titled with the text of "updates.title". Never on the GTK
// main thread.
void show_update_info(halvane::App& app, const std::string& text);

}  // namespace corvenda

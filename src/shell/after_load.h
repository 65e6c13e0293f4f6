// Work that waits for a web view's page: what the start does not need before the first page
// has loaded runs after it, so that it does not hold up the load.
#pragma once

#include <chrono>
#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace halvane {

// A load that never ends (a server that accepts and never answers) holds the work back no
// longer than this.
inline constexpr std::chrono::seconds AFTER_LOAD_LATEST{15};

// Runs `job` once, on the main thread, when the web view's current load has ended (loaded or
// failed), after the engine's own work for that moment, or AFTER_LOAD_LATEST after this call,
// whichever comes first; at once when the view is not loading. Dropped when the web view goes
// first. Main thread.
void after_load(WebKitWebView* view, std::function<void()> job);

}  // namespace halvane

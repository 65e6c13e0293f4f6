// Work that waits for a web view's page: what the start does not need before the first page
// has loaded runs after it, so that it does not hold up the load.
#pragma once

#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace halvane {

// Runs `job` once, on the main thread, when the web view's current load has ended (loaded or
// failed), after the engine's own work for that moment; at once when the view is not loading.
// Dropped when the web view goes first. Main thread.
void after_load(WebKitWebView* view, std::function<void()> job);

}  // namespace halvane

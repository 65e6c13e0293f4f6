// The page-to-native command bridge of every web view. A bridge script at document start in
// the top frame gives the page `window.__HALVANE__.invoke(command, args)`, a promise carried
// by a WebKit script message handler with reply and a per-process key that only the script
// knows. Each call is admitted by the access rules: built-in commands ("plugin:...") run
// here, the rest go to the program's command handler; every call is answered exactly once.
#pragma once

#include <vector>

#include "shell/events.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace halvane {

class App;
class Window;

// Gives the window's web view the bridge: the message handler and the bridge script, which
// must go into `content` before any other page script. Main thread; called once per window
// while it is created.
void attach_bridge(Window& window, WebKitUserContentManager* content);

// Calls the listeners' callbacks in their pages. Main thread.
void deliver_events(App& app, const std::vector<EventDelivery>& deliveries);

}  // namespace halvane

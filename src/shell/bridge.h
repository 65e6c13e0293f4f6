// The page-to-native command bridge of every web view. A bridge script at document start in
// the top frame gives the page `window.__HALVANE__.invoke(command, args)`, a promise carried
// by the page extension's port as a user message to the web view (the shell never holds a
// JavaScript value of it). A call carries the per-process key, which only the bridge script
// knows, and the token of the calling document, which the shell hands to each document of a
// web view right after the engine has committed it: the token tells which web view and which
// of its documents called, and the origin is judged by the URL of that committed document.
// Each call is admitted by the access rules: built-in commands ("plugin:...") run here, the
// rest go to the program's command handler; every call is answered exactly once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/events.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace halvane {

class App;
class Window;

// Gives a new content manager the bridge script, which must go into `content` before any
// other page script (a related web view shares its opener's, script and all). Main thread.
void attach_bridge(WebKitUserContentManager* content);

// Follows the documents committed in the window's web view, hands each its token and answers
// its calls; turns the engine's back-forward page cache off for the view, so that a page gone
// back to is a new document. Main thread; called once per window, right after its web view is
// made and before it loads.
void watch_bridge_documents(Window& window);

// Calls the listeners' callbacks in their pages. Main thread.
void deliver_events(App& app, const std::vector<EventDelivery>& deliveries);

// Where eval_in_origin runs a script: in a script world of the shell's own, out of reach of
// the page's scripts, or in the page's own world, where its globals are (those of the
// plugins' page scripts too).
enum class ScriptWorld { Shell, Page };

// Runs `script` in the top frame of the window's page only while the document shown there is
// on `origin` (an origin's serialisation, "https://host[:port]"): the document the engine has
// committed, as the bridge follows it, and, once the script runs, the document's own
// `location`, which no page script can replace (a document the engine commits meanwhile is
// caught there). `done` (main thread, may be empty) is told whether it ran there to its end
// (not when the web view goes while the script is under way); for a window that has gone
// before the script is sent, it is not called at all. Any thread.
void eval_in_origin(Window& window, std::string origin, std::string script,
                    std::function<void(bool ran)> done, ScriptWorld world = ScriptWorld::Shell);

}  // namespace halvane

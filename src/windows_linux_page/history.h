// The main window's history stays inside the application: back and forward by keys, mouse
// side buttons or swipes only reach application pages; a reload of anything else returns to
// the front end.
#pragma once

#include <optional>
#include <string>

#include "shell/url.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitBackForwardList WebKitBackForwardList;
typedef struct _WebKitBackForwardListItem WebKitBackForwardListItem;

namespace corvenda {

using halvane::Url;

inline constexpr unsigned MOUSE_BUTTON_BACK = 8, MOUSE_BUTTON_FORWARD = 9;

// Reloads the view, ending an unresponsive web process first; with a front-end URL (the main
// window) anything but an application page loads the front end instead.
void reload_page(const std::optional<Url>& frontend, WebKitWebView* webview);

// The job that Alt+Left/Right queue on the main web view.
struct HistoryStep {
  Url frontend;
  bool back = true;
};
void history_step_job(const HistoryStep& step, WebKitWebView* webview);

// Goes one step back or forward when the neighbour is an application page.
void step_history(WebKitWebView* webview, bool back, const Url& frontend);

std::optional<std::string> history_item_uri(WebKitBackForwardListItem* item);

// True without an item; else whether the item's page is an application page.
bool history_item_allowed(WebKitBackForwardListItem* item, const Url& frontend);

// Mouse buttons 8 and 9 over the main web view step through the history as Alt+Left/Right.
void hook_mouse_history_buttons(const Url& frontend, WebKitWebView* webview);

// Swipe gestures are on only while both history neighbours are absent or application pages.
void watch_history_gestures(const Url& frontend, WebKitWebView* webview);

}  // namespace corvenda

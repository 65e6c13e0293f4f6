#include "windows_linux_page/history.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gobject.h"
#include "windows_linux_page/page_policy.h"

namespace corvenda {
namespace {

void free_url(gpointer data, GClosure*) noexcept { delete static_cast<Url*>(data); }

gboolean on_mouse_history_button(WebKitWebView* webview, GdkEventButton* event,
                                 gpointer data) noexcept {
  const Url& frontend = *static_cast<Url*>(data);
  // Double- and triple-press events count as presses of their own.
  if (event->button == MOUSE_BUTTON_BACK) {
    step_history(webview, true, frontend);
    return TRUE;
  }
  if (event->button == MOUSE_BUTTON_FORWARD) {
    step_history(webview, false, frontend);
    return TRUE;
  }
  return FALSE;
}

struct GestureWatch {
  Url frontend;
  halvane::Ref<WebKitSettings> settings;
};

void free_gesture_watch(gpointer data, GClosure*) noexcept {
  delete static_cast<GestureWatch*>(data);
}

void update_gestures(WebKitBackForwardList* list, const GestureWatch& watch) {
  const bool enabled =
      history_item_allowed(webkit_back_forward_list_get_back_item(list), watch.frontend) &&
      history_item_allowed(webkit_back_forward_list_get_forward_item(list), watch.frontend);
  webkit_settings_set_enable_back_forward_navigation_gestures(watch.settings.get(), enabled);
}

void on_history_changed(WebKitBackForwardList* list, WebKitBackForwardListItem*, gpointer,
                        gpointer data) noexcept {
  update_gestures(list, *static_cast<GestureWatch*>(data));
}

}  // namespace

void reload_page(const std::optional<Url>& frontend, WebKitWebView* webview) {
  if (!webkit_web_view_get_is_web_process_responsive(webview))
    webkit_web_view_terminate_web_process(webview);
  const char* uri = webkit_web_view_get_uri(webview);
  if (!frontend || reload_in_place(uri ? std::optional<std::string>(uri) : std::nullopt, *frontend))
    webkit_web_view_reload(webview);
  else
    webkit_web_view_load_uri(webview, frontend->href().c_str());
}

void history_step_job(const HistoryStep& step, WebKitWebView* webview) {
  step_history(webview, step.back, step.frontend);
}

void step_history(WebKitWebView* webview, bool back, const Url& frontend) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(webview);
  if (!list) return;
  WebKitBackForwardListItem* item = back ? webkit_back_forward_list_get_back_item(list)
                                         : webkit_back_forward_list_get_forward_item(list);
  if (!item || !history_uri_allowed(history_item_uri(item), frontend)) return;
  if (back)
    webkit_web_view_go_back(webview);
  else
    webkit_web_view_go_forward(webview);
}

std::optional<std::string> history_item_uri(WebKitBackForwardListItem* item) {
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

bool history_item_allowed(WebKitBackForwardListItem* item, const Url& frontend) {
  return !item || history_uri_allowed(history_item_uri(item), frontend);
}

void hook_mouse_history_buttons(const Url& frontend, WebKitWebView* webview) {
  g_signal_connect_data(webview, "button-press-event", G_CALLBACK(on_mouse_history_button),
                        new Url(frontend), free_url, GConnectFlags(0));
}

void watch_history_gestures(const Url& frontend, WebKitWebView* webview) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(webview);
  if (!list) return;
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (!settings) return;
  auto* watch = new GestureWatch{frontend, halvane::Ref<WebKitSettings>::retain(settings)};
  update_gestures(list, *watch);
  g_signal_connect_data(list, "changed", G_CALLBACK(on_history_changed), watch, free_gesture_watch,
                        GConnectFlags(0));
}

}  // namespace corvenda

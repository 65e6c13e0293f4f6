#include "windows_linux_page/webview_setup.h"

#include <webkit2/webkit2.h>

#include "shell/after_load.h"
#include "shell/gobject.h"
#include "windows_linux_page/navigation_policy.h"
#include "windows_linux_page/page_policy.h"

namespace corvenda {

halvane::WindowBuilder& set_permission_handler(halvane::WindowBuilder& builder, halvane::App& app) {
  builder.on_permission = [&app](halvane::Window& window, halvane::PermissionRequestKind kind) {
    return decide_permission(app, window, kind);
  };
  return builder;
}

halvane::PermissionVerdict decide_permission(halvane::App& app, halvane::Window& window,
                                             halvane::PermissionRequestKind kind) {
  std::optional<std::string> page;
  if (WebKitWebView* view = window.webview())
    if (const char* uri = webkit_web_view_get_uri(view)) page = uri;
  return decide_permission(kind, configured_frontend_url(app.context()), page);
}

void configure_webkit(WebKitWebView* webview) {
  if (WebKitSettings* settings = webkit_web_view_get_settings(webview))
    webkit_settings_set_enable_media_stream(settings, TRUE);
  if (WebKitWebContext* context = webkit_web_view_get_context(webview)) {
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // Setting the languages loads their dictionaries there and then, on this thread, which
    // takes longer than the rest of the start; the first page does not wait for it.
    halvane::after_load(webview, [context = halvane::Ref<WebKitWebContext>::retain(context)] {
      const char* languages[SPELL_CHECK_LANGUAGES.size() + 1] = {};
      for (std::size_t i = 0; i < SPELL_CHECK_LANGUAGES.size(); ++i)
        languages[i] = SPELL_CHECK_LANGUAGES[i];
      webkit_web_context_set_spell_checking_languages(context.get(), languages);
    });
  }
}

}  // namespace corvenda

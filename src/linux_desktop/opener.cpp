#include "linux_desktop/opener.h"

#include <gtk/gtk.h>

#include "linux_desktop/child_process.h"
#include "linux_desktop/opener_plan.h"
#include "linux_desktop/opener_thread.h"

namespace corvenda {

halvane::GErrorPtr launch_with_default_handler(const std::string& url, GAppLaunchContext* context) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  return halvane::GErrorPtr(error);
}

halvane::Ref<GAppLaunchContext> display_launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  return halvane::Ref<GAppLaunchContext>::adopt(
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

void open_outside(const std::string& url, const std::string& scheme) {
  std::vector<OpenerCandidate> candidates =
      opener_candidates(appimage_present(), browser_setting(), url);

  if (!candidates.empty() && std::holds_alternative<OpenerCandidate::Gio>(candidates[0].way)) {
    halvane::GErrorPtr error = launch_with_default_handler(url, display_launch_context().get());
    if (!error) {
      log_open_result(scheme, "GIO");
      return;
    }
    // No handler for the scheme, or it would not start: the programs get their turn.
  }

  OpenerJob job{std::move(candidates), child_environment(), scheme};
  start_detached([job = std::move(job)]() mutable { opener_thread_main(std::move(job)); });
}

void open_outside(const halvane::Url& url) { open_outside(url.href(), url.scheme); }

}  // namespace corvenda

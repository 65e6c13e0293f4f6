#include "lib/setup_app.h"

#include <glib.h>
#include <unistd.h>

#include <memory>

#include "lib/app_context.h"
#include "lib/log_file.h"
#include "linux_desktop/opener.h"
#include "shell/gobject.h"
#include "shell/utf8.h"
#include "sso_linux/sign_in_delivery.h"
#include "windows_linux_page/history.h"
#include "windows_linux_page/navigation_policy.h"
#include "windows_linux_page/new_window.h"
#include "windows_linux_page/page_download_handler.h"
#include "windows_linux_page/unrequested_navigation.h"
#include "windows_linux_page/web_process_end.h"
#include "windows_linux_page/webview_setup.h"

namespace corvenda {
namespace {

std::string trim_whitespace(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  std::size_t first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

// The operating-system version as macOS's sw_vers reports it; empty where it does not exist.
std::string os_version() {
  constexpr const char* SW_VERS = "/usr/bin/sw_vers";
  // Where it cannot be run the answer is known without a fork of this whole process, which
  // costs the start some milliseconds.
  if (access(SW_VERS, X_OK) != 0) return {};
  char* argv[] = {const_cast<char*>(SW_VERS), const_cast<char*>("-productVersion"), nullptr};
  char* out = nullptr;
  char* err = nullptr;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, &out,
                    &err, nullptr, nullptr))
    return {};
  halvane::GCharPtr owned_out(out), owned_err(err);
  return trim_whitespace(halvane::to_valid_utf8(out ? out : ""));
}

}  // namespace

std::string start_line(const halvane::PackageIdentity& package, std::string_view os) {
  return "start " + package.name + " " + package.version.to_string() + " on linux " +
         std::string(os);
}

halvane::Status setup_app(halvane::App& app) {
  if (auto log_dir = app.app_log_dir()) {
    open_log_file(*log_dir);
    write_log(start_line(app.context().package, os_version()));
    install_panic_hook();
  }

  const halvane::WindowSettings* configured = nullptr;
  for (const auto& w : app.config().windows)
    if (w.label == MAIN_WINDOW_LABEL) {
      configured = &w;
      break;
    }
  if (!configured) return halvane::Status::success();

  MainNavigationPolicy policy{configured_frontend_url(app.context()),
                              [](const halvane::Url& url) { open_outside(url); }};

  halvane::WindowBuilder builder = halvane::WindowBuilder::from_config(*configured);
  builder.page_scripts.push_back({std::string(ENTITY_WINDOWS_SCRIPT), true});
  set_new_window_handler(builder, app);
  builder.on_navigation = [policy](halvane::Window& window, const halvane::Navigation& navigation) {
    // WebKit hands over URLs it has parsed itself; one we cannot parse is no http(s) page
    // of any site, so it stays in place like every other non-web scheme.
    auto url = halvane::parse_url(navigation.url);
    if (!url) return true;
    if (!keep_sign_in_result_home(window, *url, policy.frontend_url)) return false;
    if (!navigation.unrequested || !policy.frontend_url)
      return main_navigation_policy(policy, *url);
    return main_navigation_policy(policy, *url, [&](const halvane::Url& outside) {
      open_outside_unless_embedded(window, navigation, outside, *policy.frontend_url,
                                   policy.open_outside);
    });
  };

  set_permission_handler(builder, app);
  set_web_process_end_handler(builder, app);
  builder.on_download = page_download_shim;

  auto built = app.build_window(std::move(builder));
  if (!built) return halvane::Error{built.error()};
  halvane::Window& window = *built.value();
  (void)window.with_webview([](WebKitWebView* view, GtkWindow*) { configure_webkit(view); });
  if (auto frontend = configured_frontend_url(app.context()))
    (void)window.with_webview([frontend = *frontend](WebKitWebView* view, GtkWindow*) {
      hook_mouse_history_buttons(frontend, view);
      watch_history_gestures(frontend, view);
    });
  return halvane::Status::success();
}

}  // namespace corvenda

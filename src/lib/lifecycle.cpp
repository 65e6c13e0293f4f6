#include "lib/lifecycle.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "lib/app_context.h"
#include "lib/log_file.h"
#include "lib/text_replace.h"
#include "lib/ui_text.h"
#include "linux_desktop/child_process.h"
#include "linux_desktop/desktop_integration.h"
#include "shell/after_load.h"
#include "shell/gobject.h"
#include "shell/message_dialog.h"
#include "updates_win/updates.h"
#include "windows_linux_page/shortcuts.h"

namespace corvenda {
namespace {

constexpr int NAME_HAS_OWNER_TIMEOUT_MS = 500;

halvane::Status build_tray(halvane::App& app) {
  const std::string name = app.context().package.name;
  halvane::TrayOptions options;
  options.id = std::string(MAIN_TRAY_ID);
  options.tooltip = name;
  options.title = name;
  options.icon = app.context().default_window_icon;
  options.menu = tray_menu(name);
  options.on_menu_event = [&app](const std::string& id) { app.emit_menu_event(id); };
  options.on_click = [&app](const halvane::TrayClick& click) { tray_icon_clicked(app, click); };
  auto tray = halvane::create_tray(std::move(options));
  if (!tray) return halvane::Error{tray.error()};
  return halvane::Status::success();
}

// Whether a tray host (a StatusNotifierItem watcher) owns its name on the session bus.
bool tray_host_present() {
  GError* error = nullptr;
  auto bus =
      halvane::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  halvane::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, NAME_HAS_OWNER_TIMEOUT_MS, nullptr, &error));
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(b)"))) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

void terminate_web_process(WebKitWebView* webview) {
  halvane::Ref<WebKitWebView> view = halvane::Ref<WebKitWebView>::retain(webview);
  webkit_web_view_terminate_web_process(view.get());
}

// Starts the desktop integration when the shell runs from its AppImage and the user's data
// directory is known. An APPIMAGE inherited from another program's AppImage names that one,
// which is not ours to put into the menu.
void start_desktop_integration(halvane::App& app) {
  if (!app.appimage()) return;
  std::optional<std::string> data_dir = app.data_dir();
  if (!data_dir) return;
  DesktopIntegrationJob job;
  job.appimage = *app.appimage();
  job.name = app.context().package.name;
  job.identifier = app.config().identifier;
  job.data_dir = std::move(*data_dir);
  const halvane::Image& icon = app.context().default_window_icon;
  if (icon.rgba) {
    const std::size_t size = std::size_t{icon.width} * icon.height * 4;
    job.icon = MenuIcon{{icon.rgba, icon.rgba + size}, icon.width, icon.height};
  }
  if (std::optional<std::string> config_dir = app.config_dir())
    job.mimeapps = *config_dir + "/mimeapps.list";
  start_detached(
      [job = std::move(job)]() mutable { desktop_integration_thread_main(std::move(job)); });
}

void show_logs(halvane::App& app) {
  auto dir = app.app_log_dir();
  if (!dir) return;
  // Spawned without a reap of our own: GLib's double fork leaves no zombie behind.
  char* argv[] = {const_cast<char*>("/usr/bin/open"), const_cast<char*>(dir->c_str()), nullptr};
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_CHILD_INHERITS_STDIN, nullptr, nullptr, nullptr,
                nullptr);
}

}  // namespace

std::vector<halvane::TrayMenuItem> tray_menu(std::string_view package_name) {
  return {
      {"show_main", replace_all(std::string(tr("tray.open")), "{name}", package_name)},
      {"check_updates", std::string(tr("updates"))},
      {"", "", true},
      {"quit", std::string(tr("exit"))},
  };
}

halvane::Plugin lifecycle_plugin() {
  halvane::Plugin plugin;
  plugin.name = "corvenda-lifecycle";
  plugin.setup = [](halvane::App&, const nlohmann::json&) { return halvane::Status::success(); };
  plugin.on_event = lifecycle_on_event;
  plugin.on_window_ready = lifecycle_window_ready;
  return plugin;
}

void lifecycle_window_ready(halvane::Window& window) {
  if (window.label() == MAIN_WINDOW_LABEL) {
    if (halvane::Status built = build_tray(window.app()); !built)
      write_log("tray: none (" + built.error() + ")");
    // Its files, icon and child processes would compete with the first page for the machine.
    halvane::after_load(window.webview(),
                        [&app = window.app()] { start_desktop_integration(app); });
  }
  connect_key_press(window);
}

void lifecycle_on_event(halvane::App& app, const halvane::RunEvent& event) {
  switch (event.kind) {
    case halvane::RunEventKind::Exit:
      for (const auto& window : app.windows()) {
        // Without a display the loop never runs again: the processes are ended here and now.
        if (event.display_lost) {
          if (WebKitWebView* view = window->webview()) terminate_web_process(view);
          continue;
        }
        (void)window->with_webview(
            [](WebKitWebView* view, GtkWindow*) { terminate_web_process(view); });
      }
      break;
    case halvane::RunEventKind::WindowCloseRequested:
      if (event.label != MAIN_WINDOW_LABEL) break;
      event.prevent_close();
      if (auto main = app.get_window(std::string(MAIN_WINDOW_LABEL)))
        hide_or_minimize_main(app, *main);
      break;
    default:
      break;
  }
}

void handle_menu_event(halvane::App& app, const std::string& menu_id) {
  if (menu_id == "quit") {
    quit_app(app);
  } else if (menu_id == "show_main") {
    show_main_window(app);
  } else if (menu_id == "show_logs") {
    show_logs(app);
  } else if (menu_id == "check_updates") {
    start_detached([&app] { manual_update_thread(app); });
  }
}

void tray_icon_clicked(halvane::App& app, const halvane::TrayClick& click) {
  if (click.button == halvane::MouseButton::Left &&
      click.button_state == halvane::MouseButtonState::Up)
    show_main_window(app);
}

void show_main_window(halvane::App& app) {
  auto window = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

bool call_in_progress(halvane::App& app) {
  for (const auto& window : app.windows())
    if (window->label().starts_with(CALL_WINDOW_PREFIX)) return true;
  return false;
}

void quit_app(halvane::App& app) {
  if (call_in_progress(app)) {
    start_detached([&app] { confirm_quit(app); });
    return;
  }
  app.exit(0);
}

void confirm_quit(halvane::App& app) {
  halvane::MessageOptions options;
  options.kind = halvane::MessageKind::Info;
  options.title = std::string(tr("quit.title"));
  options.text = std::string(tr("quit.text"));
  options.buttons =
      halvane::MessageButtons{std::string(tr("quit.yes")), std::string(tr("quit.no"))};
  if (halvane::show_message_blocking(options)) app.exit(0);
}

void hide_or_minimize_main(halvane::App&, halvane::Window& main_window) {
  if (!halvane::tray_by_id(std::string(MAIN_TRAY_ID)) || !tray_host_present()) {
    main_window.minimize();
    return;
  }
  main_window.hide();
}

}  // namespace corvenda

#include "notify_fdo_held/notify_plugin.h"

#include <gdk/gdkwayland.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <exception>
#include <utility>
#include <vector>

#include "lib/app_context.h"
#include "lib/lifecycle.h"
#include "notify/badge.h"
#include "notify/notify_page_script.h"
#include "notify/notify_rules.h"
#include "notify_fdo/notify_fdo.h"
#include "notify_fdo_held/held_notifications.h"
#include "shell/bridge.h"
#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/url.h"
#include "windows_linux_page/navigation_policy.h"

namespace corvenda {
namespace {

// The unique bus name that owns org.freedesktop.Notifications now; empty while nobody does.
// Main thread only (the name watch and the signal callback both run there). Only signals from
// this owner are believed: any other bus client can address a signal to us directly.
std::string& notifications_owner() {
  static std::string owner;
  return owner;
}

// An owner that goes away (ended, restarted, replaced) takes the meaning of its desktop ids
// with it: the next owner numbers afresh and gives them to other programs' notices, and may
// read markup differently. A first owner after none has nothing to forget.
void owner_changed(const std::string& owner) {
  std::string& known = notifications_owner();
  if (!known.empty() && known != owner) forget_notification_service();
  known = owner;
}

void owner_appeared_cb(GDBusConnection*, const char*, const char* owner, gpointer) noexcept {
  try {
    owner_changed(owner ? owner : "");
  } catch (const std::exception& e) {
    halvane::panic(std::string("notification service watch failed: ") + e.what());
  }
}

void owner_vanished_cb(GDBusConnection*, const char*, gpointer) noexcept {
  try {
    owner_changed("");
  } catch (const std::exception& e) {
    halvane::panic(std::string("notification service watch failed: ") + e.what());
  }
}

// Reads (u id, s text) where the text may also be an object path or a signature.
std::optional<std::pair<std::uint32_t, std::string>> read_id_and_text(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
      g_variant_n_children(parameters) < 2)
    return std::nullopt;
  halvane::GVariantPtr id(g_variant_get_child_value(parameters, 0));
  halvane::GVariantPtr text(g_variant_get_child_value(parameters, 1));
  if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  if (!g_variant_is_of_type(text.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(text.get(), G_VARIANT_TYPE_OBJECT_PATH) &&
      !g_variant_is_of_type(text.get(), G_VARIANT_TYPE_SIGNATURE))
    return std::nullopt;
  return std::pair{g_variant_get_uint32(id.get()),
                   std::string(g_variant_get_string(text.get(), nullptr))};
}

void set_x11_startup_id(GtkWindow* window, const std::string& token) {
  gtk_window_set_startup_id(window, token.c_str());
}

// Hands the activation token to the display before the window is raised, so the compositor or
// window manager lets the raise take the focus.
void pass_startup_token(halvane::App& app, const std::string& token) {
  auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return;
  GtkWindow* window = main->gtk_window();
  if (!window) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const std::string_view type = G_OBJECT_TYPE_NAME(display);
  if (type == "GdkWaylandDisplay")
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  else if (type == "GdkX11Display")
    set_x11_startup_id(window, token);
}

}  // namespace

void open_saved_download_folder(const std::string& folder,
                                const std::optional<std::string>& token) {
  auto context = halvane::Ref<GAppLaunchContext>::adopt(g_app_launch_context_new());
  if (token) {
    // Only the launched program's environment gets the token, never the shell's own.
    g_app_launch_context_setenv(context.get(), "XDG_ACTIVATION_TOKEN", token->c_str());
    g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", token->c_str());
  }
  auto file = halvane::Ref<GFile>::adopt(g_file_new_for_path(folder.c_str()));
  halvane::GCharPtr uri(g_file_get_uri(file.get()));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.get(), context.get(), &error)) g_clear_error(&error);
}

namespace {

void action_invoked(halvane::App& app, std::uint32_t id) {
  const std::optional<std::string> token = take_activation_token(id);
  std::optional<HeldNotification> held;
  {
    auto guard = lock_held_notifications();
    held = find_held_id(guard.entries(), id);
  }
  if (!held) return;
  if (held->kind == HeldKind::SavedDownload) {
    open_saved_download_folder(held->key, token);
    return;
  }
  if (token) pass_startup_token(app, *token);
  post_notification_click(app, std::move(held->key));
}

void on_notification_signal(GDBusConnection*, const char* sender, const char*, const char*,
                            const char* signal_name, GVariant* parameters,
                            gpointer user_data) noexcept {
  try {
    auto& app = *static_cast<halvane::App*>(user_data);
    const std::string& owner = notifications_owner();
    if (!sender || owner.empty() || owner != sender) return;
    const std::string_view name = signal_name ? signal_name : "";
    if (name == "NotificationClosed") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
          g_variant_n_children(parameters) < 2)
        return;
      halvane::GVariantPtr id(g_variant_get_child_value(parameters, 0));
      halvane::GVariantPtr reason(g_variant_get_child_value(parameters, 1));
      if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_UINT32) ||
          !g_variant_is_of_type(reason.get(), G_VARIANT_TYPE_UINT32))
        return;
      auto guard = lock_held_notifications();
      forget_held_id(guard.entries(), g_variant_get_uint32(id.get()));
    } else if (name == "ActivationToken") {
      if (auto read = read_id_and_text(parameters))
        store_activation_token(read->first, std::move(read->second));
    } else if (name == "ActionInvoked") {
      auto read = read_id_and_text(parameters);
      if (!read || read->second != "default") return;
      action_invoked(app, read->first);
    }
  } catch (const std::exception& e) {
    halvane::panic(std::string("notification signal handler failed: ") + e.what());
  }
}

}  // namespace

std::string notification_click_script(std::string_view key) {
  return std::string(NOTIFICATION_CLICK_SCRIPT) + "\"" + std::string(key) + "\")";
}

halvane::Plugin notify_plugin() {
  halvane::Plugin plugin;
  plugin.name = "corvenda-notify";
  plugin.page_script = halvane::PageScript{std::string(NOTIFY_PAGE_SCRIPT), true};
  plugin.setup = notify_plugin_setup;
  plugin.on_event = notify_plugin_on_event;
  return plugin;
}

halvane::Status notify_plugin_setup(halvane::App& app, const nlohmann::json&) {
  set_notification_identity({app.config().product_name, app.config().identifier});
  set_badge_app(app);
  GError* error = nullptr;
  auto bus =
      halvane::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return halvane::Status::success();
  }
  // The subscription and the watch last for the whole run; so does this reference, which keeps
  // the shared connection (and with it the subscription) alive.
  g_dbus_connection_signal_subscribe(bus.get(), NOTIFICATIONS_NAME, NOTIFICATIONS_NAME, nullptr,
                                     NOTIFICATIONS_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_notification_signal, &app, nullptr);
  g_bus_watch_name_on_connection(bus.get(), NOTIFICATIONS_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 owner_appeared_cb, owner_vanished_cb, nullptr, nullptr);
  static halvane::Ref<GDBusConnection> kept;
  kept = std::move(bus);
  return halvane::Status::success();
}

void notify_plugin_on_event(halvane::App& app, const halvane::RunEvent& event) {
  switch (event.kind) {
    case halvane::RunEventKind::Exit:
      close_held_notifications_at_exit();
      // What arrives meanwhile is closed by the sender itself (the register is closing now).
      wait_for_notification_sends(NOTIFY_EXIT_WAIT);
      break;
    case halvane::RunEventKind::WindowFocused:
      if (event.focused && event.label == MAIN_WINDOW_LABEL)
        if (auto main = app.get_window(std::string(MAIN_WINDOW_LABEL)))
          main->cancel_user_attention();
      break;
    default:
      break;
  }
}

void close_held_notifications(const std::optional<std::string>& tag) {
  std::vector<std::uint32_t> ids;
  {
    auto guard = lock_held_notifications();
    HeldSplit split = take_held_for_close(std::move(guard.entries()), tag);
    guard.entries() = std::move(split.kept);
    ids = held_notification_ids(split.taken);
  }
  close_desktop_notifications(std::move(ids));
}

void close_held_notifications_at_exit() {
  // Once closing, the register takes no desktop id in, so the close below takes all there is.
  lock_held_notifications().reg().closing = true;
  close_held_notifications(std::nullopt);
}

void post_notification_click(halvane::App& app, std::string key) {
  halvane::App::run_on_main_thread([&app, key = std::move(key)] { clicked(app, key); });
}

void clicked(halvane::App& app, const std::string& key) {
  show_main_window(app);
  auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main || !is_token(key)) return;
  // Only a document of the front end hears the click: another page shown in the main window
  // (a sign-in detour lets foreign pages in) would read the notification's id. There the
  // click is dropped; a later document of the front end knows none of this one's notifications.
  auto frontend = configured_frontend_url(app.context());
  if (!frontend) return;
  halvane::eval_in_origin(*main, halvane::url_origin(*frontend).serialize(),
                          notification_click_script(key), nullptr, halvane::ScriptWorld::Page);
}

}  // namespace corvenda

#include "notify/badge.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>

#include "lib/app_context.h"
#include "lib/lifecycle.h"
#include "notify/badge_rules.h"
#include "shell/command_args.h"
#include "shell/gobject.h"
#include "shell/tray.h"

namespace corvenda {
namespace {

constexpr const char* LAUNCHER_ENTRY_PATH = "/com/canonical/unity/launcherentry/corvenda";

// LAST_BADGE_COUNT: the count applied last; it only decides the attention request.
std::atomic<std::uint32_t> LAST_BADGE_COUNT{0};

// Set on the main thread before the loop runs, read there afterwards.
std::atomic<halvane::App*> badge_app{nullptr};

// The body of the launcher entry's Update signal (LauncherEntryUpdate), floating.
GVariant* launcher_entry_update(const std::string& identifier, std::uint32_t count) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count != 0));
  const std::string app_uri = launcher_app_uri(identifier);
  return g_variant_new("(sa{sv})", app_uri.c_str(), &properties);
}

void emit_launcher_update(const std::string& identifier, std::uint32_t count) {
  GError* error = nullptr;
  auto bus =
      halvane::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  if (!g_dbus_connection_emit_signal(bus.get(), nullptr, LAUNCHER_ENTRY_PATH,
                                     "com.canonical.Unity.LauncherEntry", "Update",
                                     launcher_entry_update(identifier, count), &error))
    g_clear_error(&error);
}

struct NotifyBadgeArgs {
  std::optional<std::string> title;
  std::optional<std::uint64_t> count;  // when present (even 0) it wins over the title
};

halvane::Result<NotifyBadgeArgs> decode_badge(const CommandCall& call) {
  auto title = halvane::optional_argument(call.args, call.name, "title", halvane::as_string);
  if (!title) return halvane::Error{title.error()};
  auto count = halvane::optional_argument(call.args, call.name, "count", halvane::as_u64);
  if (!count) return halvane::Error{count.error()};
  return NotifyBadgeArgs{std::move(title.value()), count.value()};
}

}  // namespace

void set_badge_app(halvane::App& app) { badge_app.store(&app); }

DispatchOutcome notify_badge(const CommandCall& call) {
  auto args = decode_badge(call);
  if (!args) return DispatchOutcome::rejection(args.error());
  if (call.webview_label != MAIN_WINDOW_LABEL) return DispatchOutcome::replied(nullptr);
  std::uint32_t value = 0;
  if (args.value().count)
    value = static_cast<std::uint32_t>(std::min<std::uint64_t>(*args.value().count, BADGE_MAX));
  else if (args.value().title)
    value = count_in_title(*args.value().title);
  if (halvane::App* app = badge_app.load()) post_badge_update(*app, value);
  return DispatchOutcome::replied(nullptr);
}

void post_badge_update(halvane::App& app, std::uint32_t count) {
  halvane::App::run_on_main_thread([&app, count] { apply_badge(app, count); });
}

void apply_badge(halvane::App& app, std::uint32_t count) {
  const std::uint32_t previous = LAST_BADGE_COUNT.exchange(count);
  const std::string& name = app.config().product_name;
  if (auto tray = halvane::tray_by_id(std::string(MAIN_TRAY_ID)))
    tray->set_tooltip(unread_tooltip(count, name));
  emit_launcher_update(app.config().identifier, count);
  if (count > previous) {
    auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
    if (main && !main->is_focused()) main->request_user_attention();
  }
}

}  // namespace corvenda

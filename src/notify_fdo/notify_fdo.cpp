#include "notify_fdo/notify_fdo.h"

#include <gio/gio.h>

#include <atomic>

#include "notify_fdo_held/held_notifications.h"
#include "shell/gobject.h"
#include "shell/tasks.h"
#include "shell/utf8.h"

namespace corvenda {
namespace {

// BODY_MARKUP_SUPPORTED: unset (-1) until the first usable capability list; then 0 or 1 for
// the rest of the process. Concurrent first sends may each ask; the first store wins.
std::atomic<int> BODY_MARKUP_SUPPORTED{-1};

halvane::Ref<GDBusConnection> session_bus() {
  GError* error = nullptr;
  auto bus =
      halvane::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (error) g_error_free(error);
  return bus;
}

bool is_string_type(GVariant* value) {
  return g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
         g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
         g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE);
}

// The capability list's verdict on body markup, or none when the reply is not a list of texts.
std::optional<bool> markup_in_capabilities(GVariant* reply) {
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(reply) < 1)
    return std::nullopt;
  halvane::GVariantPtr list(g_variant_get_child_value(reply, 0));
  if (!g_variant_is_container(list.get()) ||
      g_variant_is_of_type(list.get(), G_VARIANT_TYPE_VARIANT))
    return std::nullopt;
  bool markup = false;
  const gsize n = g_variant_n_children(list.get());
  for (gsize i = 0; i < n; ++i) {
    halvane::GVariantPtr item(g_variant_get_child_value(list.get(), i));
    if (!is_string_type(item.get())) return std::nullopt;
    if (std::string_view(g_variant_get_string(item.get(), nullptr)) == "body-markup") markup = true;
  }
  return markup;
}

bool decide_markup(GDBusConnection* bus) {
  if (int known = BODY_MARKUP_SUPPORTED.load(); known >= 0) return known == 1;
  GError* error = nullptr;
  halvane::GVariantPtr reply(g_dbus_connection_call_sync(
      bus, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "GetCapabilities", nullptr,
      nullptr, G_DBUS_CALL_FLAGS_NONE, NOTIFY_DBUS_TIMEOUT, nullptr, &error));
  if (!reply) {
    g_clear_error(&error);
    return false;  // this send only; the next one asks again
  }
  std::optional<bool> markup = markup_in_capabilities(reply.get());
  if (!markup) return false;
  int expected = -1;
  BODY_MARKUP_SUPPORTED.compare_exchange_strong(expected, *markup ? 1 : 0);
  return BODY_MARKUP_SUPPORTED.load() == 1;
}

// A GError's message up to its first byte that is not valid UTF-8.
std::string error_text(const GError* error) {
  const char* message = error->message ? error->message : "";
  const char* end = nullptr;
  g_utf8_validate(message, -1, &end);
  return std::string(message, end);
}

}  // namespace

GVariant* notification_hints(const NotificationRequest& request) {
  // A D-Bus string must be UTF-8; the identity is the configuration's own text.
  const std::string desktop_entry = halvane::to_valid_utf8(request.desktop_entry);
  const std::string category(request.category);
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktop_entry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(category.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency",
                        g_variant_new_byte(notification_urgency(request.category)));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound",
                        g_variant_new_boolean(request.suppress_sound));
  return g_variant_builder_end(&hints);
}

GVariant* notify_call(const NotificationRequest& request, bool body_markup) {
  const std::string summary = clean_notification_text(request.summary, false);
  const std::string body = clean_notification_text(request.body, body_markup);
  const std::string app_name = halvane::to_valid_utf8(request.app_name);
  const char* const actions[] = {"default", ""};
  return g_variant_new("(susss@as@a{sv}i)", app_name.c_str(), request.replaces_id, "",
                       summary.c_str(), body.c_str(), g_variant_new_strv(actions, 2),
                       notification_hints(request), -1);
}

halvane::Result<std::uint32_t> send_desktop_notification(const NotificationRequest& request) {
  halvane::Ref<GDBusConnection> bus = session_bus();
  if (!bus) return halvane::Error{std::string(NO_SESSION_BUS_ERROR)};
  const bool markup = decide_markup(bus.get());
  GError* error = nullptr;
  halvane::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "Notify",
      notify_call(request, markup), nullptr, G_DBUS_CALL_FLAGS_NONE, NOTIFY_DBUS_TIMEOUT, nullptr,
      &error));
  if (!reply) {
    halvane::GErrorPtr owned(error);
    return halvane::Error{error ? error_text(error) : std::string(NO_NOTIFICATION_NUMBER_ERROR)};
  }
  if (g_variant_is_of_type(reply.get(), G_VARIANT_TYPE_TUPLE) &&
      g_variant_n_children(reply.get()) >= 1) {
    halvane::GVariantPtr first(g_variant_get_child_value(reply.get(), 0));
    if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_UINT32))
      return static_cast<std::uint32_t>(g_variant_get_uint32(first.get()));
  }
  return halvane::Error{std::string(NO_NOTIFICATION_NUMBER_ERROR)};
}

void download_notice_task(NotificationRequest request, std::string folder) {
  halvane::Result<std::uint32_t> id = send_desktop_notification(request);
  if (id) remember_held_notification(id.value(), 0, HeldKind::SavedDownload, std::move(folder));
}

void spawn_download_notice(NotificationRequest request, std::string folder) {
  halvane::spawn_blocking([request = std::move(request), folder = std::move(folder)]() mutable {
    download_notice_task(std::move(request), std::move(folder));
  });
}

void close_desktop_notifications(std::vector<std::uint32_t> ids) {
  if (ids.empty()) return;
  halvane::Ref<GDBusConnection> bus = session_bus();
  if (!bus) return;
  for (std::uint32_t id : ids) {
    halvane::Ref<GDBusMessage> message =
        halvane::Ref<GDBusMessage>::adopt(g_dbus_message_new_method_call(
            NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "CloseNotification"));
    g_dbus_message_set_body(message.get(), g_variant_new("(u)", id));
    g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    GError* error = nullptr;
    if (!g_dbus_connection_send_message(bus.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                        nullptr, &error))
      g_clear_error(&error);
  }
  GError* error = nullptr;
  if (!g_dbus_connection_flush_sync(bus.get(), nullptr, &error)) g_clear_error(&error);
}

}  // namespace corvenda

#include "notify_fdo/notify_fdo.h"

#include <gio/gio.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "notify/notify_rules.h"
#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/utf8.h"

namespace corvenda {
namespace {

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

// A GError's message up to its first byte that is not valid UTF-8.
std::string error_text(const GError* error) {
  const char* message = error->message ? error->message : "";
  const char* end = nullptr;
  g_utf8_validate(message, -1, &end);
  return std::string(message, end);
}

// The desktop id in a Notify reply (null when the call failed with `error`).
halvane::Result<std::uint32_t> desktop_id_in(GVariant* reply, const GError* error) {
  if (!reply)
    return halvane::Error{error ? error_text(error) : std::string(NO_NOTIFICATION_NUMBER_ERROR)};
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE_TUPLE) && g_variant_n_children(reply) >= 1) {
    halvane::GVariantPtr first(g_variant_get_child_value(reply, 0));
    if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_UINT32))
      return static_cast<std::uint32_t>(g_variant_get_uint32(first.get()));
  }
  return halvane::Error{std::string(NO_NOTIFICATION_NUMBER_ERROR)};
}

// The sends under way, from their acceptance until `done` has run; the exit waits on them.
struct SendsInFlight {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t count = 0;
};
SendsInFlight SENDS_IN_FLIGHT;

bool take_send_slot() {
  std::lock_guard lock(SENDS_IN_FLIGHT.mutex);
  if (SENDS_IN_FLIGHT.count >= NOTIFY_SENDS_MAX) return false;
  ++SENDS_IN_FLIGHT.count;
  return true;
}

void release_send_slot() {
  {
    std::lock_guard lock(SENDS_IN_FLIGHT.mutex);
    --SENDS_IN_FLIGHT.count;
  }
  SENDS_IN_FLIGHT.drained.notify_all();
}

// The sender: a thread of its own, started with the first send, whose main context starts
// every GetCapabilities and Notify call and receives their replies. It waits on nothing but
// its context, so it never wakes while no send is under way.
GMainContext* sender_context() {
  static GMainContext* const context = [] {
    GMainContext* made = g_main_context_new();
    std::thread([made] {
      halvane::set_thread_name("notify-sender");
      g_main_context_push_thread_default(made);
      GMainLoop* loop = g_main_loop_new(made, FALSE);
      g_main_loop_run(loop);  // for the life of the process
    }).detach();
    return made;
  }();
  return context;
}

using Send = NotificationSend;

// Ends a send: its outcome to `done`, then its slot back.
void finish(std::unique_ptr<Send> send, halvane::Result<std::uint32_t> outcome) {
  if (send->done) send->done(std::move(outcome));
  release_send_slot();
}

// BODY_MARKUP_SUPPORTED: the first usable capability list's verdict, for the owner of the
// service's name that gave it; an owner that has gone away leaves it unknown. Sender thread.
struct BodyMarkup {
  std::uint64_t service = 0;
  std::optional<bool> supported;
};
BodyMarkup BODY_MARKUP_SUPPORTED;

std::optional<bool> known_body_markup(std::uint64_t service) {
  if (BODY_MARKUP_SUPPORTED.service != service) return std::nullopt;
  return BODY_MARKUP_SUPPORTED.supported;
}

// One GetCapabilities under way and the sends that wait for its answer. Sends for the same
// owner join it rather than ask again. Sender thread.
struct CapabilityQuestion {
  halvane::Ref<GDBusConnection> bus;
  std::uint64_t service = 0;
  std::vector<std::unique_ptr<Send>> waiting;
};
CapabilityQuestion* ASKING = nullptr;

void notify_reply_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  try {
    std::unique_ptr<Send> send(static_cast<Send*>(data));
    GError* error = nullptr;
    halvane::GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    halvane::GErrorPtr owned(error);
    halvane::Result<std::uint32_t> id = desktop_id_in(reply.get(), error);
    if (id && remember_held_notification(send->service, id.value(), send->request.replaces_id,
                                         send->kind, send->key) == SentFate::close)
      close_desktop_notifications({id.value()});
    finish(std::move(send), std::move(id));
  } catch (const std::exception& e) {
    halvane::panic(std::string("a notification's reply failed: ") + e.what());
  }
}

void call_notify(GDBusConnection* bus, std::unique_ptr<Send> send, bool body_markup) {
  bool going = false;
  {
    auto guard = lock_held_notifications();
    going = aim_at_current_service(guard.reg(), send->service, send->request.replaces_id);
  }
  if (!going) {
    finish(std::move(send), halvane::Error{std::string(NOTIFY_AFTER_EXIT_ERROR)});
    return;
  }
  GVariant* parameters = notify_call(send->request, body_markup);
  g_dbus_connection_call(bus, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "Notify",
                         parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, NOTIFY_DBUS_TIMEOUT, nullptr,
                         notify_reply_cb, send.release());
}

void capabilities_reply_cb(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  try {
    std::unique_ptr<CapabilityQuestion> question(static_cast<CapabilityQuestion*>(data));
    if (ASKING == question.get()) ASKING = nullptr;
    GError* error = nullptr;
    halvane::GVariantPtr reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    g_clear_error(&error);
    // The first usable list of the current owner is kept; a failure or an unusable reply is
    // asked again by the next send, and an owner that has gone since speaks for nobody.
    const std::uint64_t service = current_notification_service();
    std::optional<bool> markup = reply ? markup_in_capabilities(reply.get()) : std::nullopt;
    if (markup && question->service == service && !known_body_markup(service))
      BODY_MARKUP_SUPPORTED = {service, *markup};
    // While unknown, escape as for a service that reads markup: the page's text then shows
    // as written at worst, and no markup of the page's is ever read as markup.
    const bool body_markup = known_body_markup(service).value_or(true);
    for (auto& send : question->waiting)
      call_notify(question->bus.get(), std::move(send), body_markup);
  } catch (const std::exception& e) {
    halvane::panic(std::string("a notification's capabilities failed: ") + e.what());
  }
}

// The start of a send, on the sender thread.
void start_send(std::unique_ptr<Send> send) {
  // Nothing goes out once the exit has begun: not even the question of the capabilities, on
  // whose answer the exit would wait for nothing.
  if (lock_held_notifications().reg().closing) {
    finish(std::move(send), halvane::Error{std::string(NOTIFY_AFTER_EXIT_ERROR)});
    return;
  }
  halvane::Ref<GDBusConnection> bus = session_bus();
  if (!bus) {
    finish(std::move(send), halvane::Error{std::string(NO_SESSION_BUS_ERROR)});
    return;
  }
  const std::uint64_t service = current_notification_service();
  if (std::optional<bool> markup = known_body_markup(service)) {
    call_notify(bus.get(), std::move(send), *markup);
    return;
  }
  if (!ASKING || ASKING->service != service) {
    auto* question = new CapabilityQuestion{bus, service, {}};
    // Sends still waiting on an old owner's question go with the new one: that answer counts
    // for nothing, and an old owner that is hung would hold them (and the exit) to its time-out.
    if (ASKING) question->waiting = std::exchange(ASKING->waiting, {});
    ASKING = question;
    g_dbus_connection_call(bus.get(), NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME,
                           "GetCapabilities", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           NOTIFY_DBUS_TIMEOUT, nullptr, capabilities_reply_cb, ASKING);
  }
  ASKING->waiting.push_back(std::move(send));
}

// Once the exit has begun, sends waiting for the capabilities' answer can no longer go out:
// they end now, not when that answer comes (up to the call's time-out), which the exit would
// wait for. Sender thread.
gboolean end_waiting_sends_cb(gpointer) noexcept {
  try {
    if (!ASKING || !lock_held_notifications().reg().closing) return G_SOURCE_REMOVE;
    // The question's answer, when it comes, finds nobody waiting.
    for (auto& send : std::exchange(ASKING->waiting, {}))
      finish(std::move(send), halvane::Error{std::string(NOTIFY_AFTER_EXIT_ERROR)});
  } catch (const std::exception& e) {
    halvane::panic(std::string("a notification's send failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

gboolean start_send_cb(gpointer data) noexcept {
  try {
    start_send(std::unique_ptr<Send>(static_cast<Send*>(data)));
  } catch (const std::exception& e) {
    halvane::panic(std::string("a notification's send failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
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

void send_desktop_notification(NotificationSend send) {
  if (!take_send_slot()) {
    if (send.done) send.done(halvane::Error{std::string(TOO_MANY_NOTIFICATIONS_ERROR)});
    return;
  }
  // start_send_cb takes the send over; the sender's loop runs for the life of the process.
  g_main_context_invoke(sender_context(), start_send_cb, new Send(std::move(send)));
}

bool wait_for_notification_sends(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(SENDS_IN_FLIGHT.mutex);
    if (SENDS_IN_FLIGHT.count == 0) return true;
  }
  g_main_context_invoke(sender_context(), end_waiting_sends_cb, nullptr);
  std::unique_lock lock(SENDS_IN_FLIGHT.mutex);
  return SENDS_IN_FLIGHT.drained.wait_for(lock, limit, [] { return SENDS_IN_FLIGHT.count == 0; });
}

void send_download_notice(NotificationRequest request, std::string folder) {
  send_desktop_notification({std::move(request), current_notification_service(),
                             HeldKind::SavedDownload, std::move(folder), nullptr});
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

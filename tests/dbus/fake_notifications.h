// A fake org.freedesktop.Notifications for the D-Bus tier: records every call and answers
// with replies of any shape.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dbus/bus_support.h"
#include "notify_fdo/notify_fdo.h"

namespace corvenda::test {

using halvane::GVariantPtr;
using halvane::Ref;

// A fake org.freedesktop.Notifications that answers from a message filter, so that it can
// give replies of any shape (an exported object's replies must match its introspection).
// It answers on GDBus's worker thread: the client under test may block the main thread.
class FakeNotifications {
 public:
  struct Call {
    std::string member;
    GVariantPtr body;
    bool no_reply_expected = false;
  };
  // What the next GetCapabilities and Notify calls answer: a body (null: an error reply).
  GVariant* capabilities = nullptr;
  GVariant* notify_reply = nullptr;

  FakeNotifications() : connection_(halvane::test::connect_host()) {
    filter_ = g_dbus_connection_add_filter(connection_.get(), filter_cb, this, nullptr);
    auto reply = halvane::test::call(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", NOTIFICATIONS_NAME, 4u /* do not queue */));
    EXPECT_TRUE(reply.value) << reply.error;
    set_capabilities(g_variant_new_parsed("(['actions', 'body', 'body-markup'],)"));
    set_notify_reply(g_variant_new("(u)", 7u));
  }
  ~FakeNotifications() {
    g_dbus_connection_remove_filter(connection_.get(), filter_);
    set_capabilities(nullptr);
    set_notify_reply(nullptr);
  }

  void set_capabilities(GVariant* body) { replace(capabilities, body); }
  void set_notify_reply(GVariant* body) { replace(notify_reply, body); }

  std::vector<Call> calls(const std::string& member) {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.member == member)
        out.push_back({c.member, GVariantPtr(g_variant_ref(c.body.get())), c.no_reply_expected});
    return out;
  }

 private:
  void replace(GVariant*& slot, GVariant* body) {
    std::lock_guard lock(mutex_);
    if (slot) g_variant_unref(slot);
    slot = body ? g_variant_ref_sink(body) : nullptr;
  }

  static GDBusMessage* filter_cb(GDBusConnection* connection, GDBusMessage* message,
                                 gboolean incoming, gpointer data) {
    auto* self = static_cast<FakeNotifications*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_interface(message), NOTIFICATIONS_NAME) != 0)
      return message;
    const std::string member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    GVariant* answer = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(
          {member, GVariantPtr(body ? g_variant_ref(body) : g_variant_new("()")),
           (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0});
      GVariant* slot = member == "GetCapabilities" ? self->capabilities
                       : member == "Notify"        ? self->notify_reply
                                                   : nullptr;
      if (slot) answer = g_variant_ref(slot);
    }
    if (member != "CloseNotification") {
      GDBusMessage* reply = answer ? g_dbus_message_new_method_reply(message)
                                   : g_dbus_message_new_method_error_literal(
                                         message, "org.example.Broken", "it broke");
      if (answer) g_dbus_message_set_body(reply, answer);
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                     nullptr);
      g_object_unref(reply);
    }
    if (answer) g_variant_unref(answer);
    g_object_unref(message);
    return nullptr;
  }

  Ref<GDBusConnection> connection_;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace corvenda::test

// A fake org.freedesktop.Notifications for the D-Bus tier: records every call and answers
// with replies of any shape, at once or when the test says (a service that hangs).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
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

  // Calls of `member` from now on get no answer until answer_held.
  void hold(const std::string& member) {
    std::lock_guard lock(mutex_);
    holding_.insert(member);
  }
  // Calls of `member` from now on are answered again; those held stay unanswered.
  void stop_holding(const std::string& member) {
    std::lock_guard lock(mutex_);
    holding_.erase(member);
  }
  // Stops holding `member` and answers the calls held so far, in order, with reply(i) (null:
  // an error reply).
  void answer_held(const std::string& member, const std::function<GVariant*(std::size_t)>& reply) {
    std::vector<Ref<GDBusMessage>> held;
    {
      std::lock_guard lock(mutex_);
      holding_.erase(member);
      for (auto it = held_.begin(); it != held_.end();) {
        if (member == g_dbus_message_get_member(it->get())) {
          held.push_back(std::move(*it));
          it = held_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (std::size_t i = 0; i < held.size(); ++i)
      answer(connection_.get(), held[i].get(), reply(i));
  }

  std::vector<Call> calls(const std::string& member) {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_)
      if (c.member == member)
        out.push_back({c.member, GVariantPtr(g_variant_ref(c.body.get())), c.no_reply_expected});
    return out;
  }
  // The replaces_id of each Notify call, and the id of each CloseNotification, in order.
  std::vector<std::uint32_t> replaces_ids() { return u32_argument("Notify", 1); }
  std::vector<std::uint32_t> closed_ids() { return u32_argument("CloseNotification", 0); }

 private:
  std::vector<std::uint32_t> u32_argument(const std::string& member, std::size_t index) {
    std::vector<std::uint32_t> values;
    for (const Call& c : calls(member)) {
      GVariantPtr value(g_variant_get_child_value(c.body.get(), index));
      values.push_back(g_variant_get_uint32(value.get()));
    }
    return values;
  }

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
    GVariant* body_of_answer = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(
          {member, GVariantPtr(body ? g_variant_ref(body) : g_variant_new("()")),
           (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0});
      if (self->holding_.count(member)) {
        self->held_.push_back(Ref<GDBusMessage>::adopt(message));
        return nullptr;
      }
      GVariant* slot = member == "GetCapabilities" ? self->capabilities
                       : member == "Notify"        ? self->notify_reply
                                                   : nullptr;
      if (slot) body_of_answer = g_variant_ref(slot);
    }
    if (member != "CloseNotification") answer(connection, message, body_of_answer);
    if (body_of_answer) g_variant_unref(body_of_answer);
    g_object_unref(message);
    return nullptr;
  }

  // Replies to a call with `body` (null: an error reply).
  static void answer(GDBusConnection* connection, GDBusMessage* call, GVariant* body) {
    GDBusMessage* reply =
        body ? g_dbus_message_new_method_reply(call)
             : g_dbus_message_new_method_error_literal(call, "org.example.Broken", "it broke");
    if (body) g_dbus_message_set_body(reply, body);
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
  }

  Ref<GDBusConnection> connection_;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::set<std::string> holding_;
  std::vector<Ref<GDBusMessage>> held_;  // calls not answered yet, in order
};

}  // namespace corvenda::test

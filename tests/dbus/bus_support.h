// Test helpers for the D-Bus tier: waiting on the main loop with a deadline, calls and signals
// seen from a second connection (as a tray host would), and a fake StatusNotifierWatcher that
// the test starts and ends itself.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "shell/gobject.h"
#include "support/run_until.h"
#include "support/test_process.h"

namespace halvane::test {

using namespace std::chrono_literals;

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// The visible message dialog with this title, or null.
inline GtkWidget* find_dialog(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        g_strcmp0(gtk_window_get_title(window), title.c_str()) == 0)
      found = GTK_WIDGET(window);
  }
  g_list_free(windows);
  return found;
}

// A connection of its own to the session bus, like another process's.
inline Ref<GDBusConnection> connect_host() {
  GError* error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) {
    GErrorPtr owned(error);
    ADD_FAILURE() << "no session bus address: " << error->message;
    return {};
  }
  auto connection = Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection) {
    GErrorPtr owned(error);
    ADD_FAILURE() << "cannot connect to the session bus: " << error->message;
  }
  return connection;
}

struct Reply {
  GVariantPtr value;
  std::string error;
};

// An asynchronous call, waited for on the main loop: the callee may be this very process.
inline Reply call(GDBusConnection* connection, const std::string& destination,
                  const std::string& path, const char* interface, const char* method,
                  GVariant* parameters) {
  struct Pending {
    bool done = false;
    GVariant* value = nullptr;
    GError* error = nullptr;
  } pending;
  g_dbus_connection_call(
      connection, destination.c_str(), path.c_str(), interface, method, parameters, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
        p->done = true;
      },
      &pending);
  // The call's own time-out (10 s) ends it well before this deadline, so `pending` outlives it.
  run_until([&] { return pending.done; });
  Reply reply{GVariantPtr(pending.value), {}};
  if (pending.error) {
    reply.error = pending.error->message;
    g_error_free(pending.error);
  }
  return reply;
}

// A property through org.freedesktop.DBus.Properties.Get; null (and a test failure) on error.
inline GVariantPtr get_property(GDBusConnection* connection, const std::string& destination,
                                const std::string& path, const char* interface, const char* name) {
  Reply reply = call(connection, destination, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", interface, name));
  if (!reply.value) {
    ADD_FAILURE() << "Get " << name << ": " << reply.error;
    return {};
  }
  GVariant* value = nullptr;
  g_variant_get(reply.value.get(), "(v)", &value);
  return GVariantPtr(value);
}

// Records one signal's arguments as long as it lives.
class SignalLog {
 public:
  SignalLog(GDBusConnection* connection, const char* interface, const char* member,
            const char* path = nullptr)
      : connection_(connection) {
    id_ = g_dbus_connection_signal_subscribe(
        connection, nullptr, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer data) {
          static_cast<SignalLog*>(data)->received_.emplace_back(g_variant_ref(parameters));
        },
        this, nullptr);
    // The subscription's match rule goes to the bus on its own; a round trip on the same
    // connection makes sure the bus has it before anyone emits.
    Reply reply = call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "GetId", nullptr);
    EXPECT_TRUE(reply.value) << reply.error;
  }
  ~SignalLog() { g_dbus_connection_signal_unsubscribe(connection_, id_); }
  SignalLog(const SignalLog&) = delete;
  SignalLog& operator=(const SignalLog&) = delete;

  std::size_t count() const { return received_.size(); }

  // Whether a signal came whose first argument is this string.
  bool has_first_argument(const std::string& text) const {
    for (const GVariantPtr& args : received_) {
      if (g_variant_n_children(args.get()) == 0) continue;
      GVariantPtr first(g_variant_get_child_value(args.get(), 0));
      if (g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING) &&
          text == g_variant_get_string(first.get(), nullptr))
        return true;
    }
    return false;
  }

 private:
  GDBusConnection* connection_;
  guint id_ = 0;
  std::vector<GVariantPtr> received_;
};

// Whether a name has an owner on the bus, kept up to date while the main loop runs.
class NameWatch {
 public:
  NameWatch(GDBusConnection* connection, const char* name) {
    id_ = g_bus_watch_name_on_connection(
        connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) {
          static_cast<NameWatch*>(data)->state_ = State::Owned;
        },
        [](GDBusConnection*, const char*, gpointer data) {
          static_cast<NameWatch*>(data)->state_ = State::Free;
        },
        this, nullptr);
  }
  ~NameWatch() { g_bus_unwatch_name(id_); }
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  bool owned() const { return state_ == State::Owned; }
  bool free() const { return state_ == State::Free; }

 private:
  enum class State { Unknown, Owned, Free };
  guint id_ = 0;
  State state_ = State::Unknown;
};

// The fake org.kde.StatusNotifierWatcher of tests/env (python-dbusmock), started by the test:
// it owns the watcher name once the constructor returns and is ended by the destructor.
class FakeWatcher {
 public:
  explicit FakeWatcher(GDBusConnection* host) : host_(host) {
    const char* argv[] = {"/usr/bin/python3",
                          "-m",
                          "dbusmock",
                          "--session",
                          "-t",
                          TEST_ENV_DIR "/sni_watcher.py",
                          nullptr};
    process_ = start_test_process(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, "the fake watcher");
    if (!process_) return;
    NameWatch watch(host_, WATCHER_NAME);
    EXPECT_TRUE(run_until([&] { return watch.owned(); })) << "the fake watcher did not start";
  }

  // Ends the process and waits until its name has left the bus.
  ~FakeWatcher() {
    if (!process_) return;
    NameWatch watch(host_, WATCHER_NAME);
    g_subprocess_send_signal(process_.get(), SIGTERM);
    g_subprocess_wait(process_.get(), nullptr, nullptr);
    EXPECT_TRUE(run_until([&] { return watch.free(); })) << "the watcher name stayed owned";
  }

  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

 private:
  GDBusConnection* host_;
  Ref<GSubprocess> process_;
};

}  // namespace halvane::test

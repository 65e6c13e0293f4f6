/*
 * Keeps one running process per application identifier on the D-Bus session bus. At setup the
 * plugin first serves an ExecuteCallback method on a detached thread, then claims a bus name
 * derived from the identifier. A launch that gets the name keeps running. A launch that does not
 * sends its arguments and working directory to that method and, when that succeeds, exits with
 * status 0. The shared Guard holds the connection, the name and whether it is owned, and once the
 * method is served the serving thread keeps it until the process ends. On the Exit event the owner
 * releases the name.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/process_args.h"
#include "shell/utf8.h"

namespace halvane {
namespace {

// The RequestName flag that refuses to wait in the bus's queue, and the two replies that mean this
// connection owns the name.
constexpr guint32 NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;
constexpr guint32 NAME_ALREADY_OWNER = 4;

constexpr const char* INTROSPECTION =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

// Shared by setup, the method handler on the serving thread and the exit hook. owns_name is set
// only after a successful claim and cleared before the release.
struct Guard {
  App* app = nullptr;
  SecondInstanceCallback callback;
  Ref<GDBusConnection> connection;
  std::string name;
  bool owns_name = false;
};

void method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) noexcept {
  auto* guard = static_cast<Guard*>(data);
  if (g_strcmp0(method, SINGLE_INSTANCE_METHOD) != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    return;
  }
  try {
    GVariantIter* iter = nullptr;
    const char* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &iter, &cwd);
    std::vector<std::string> args;
    const char* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) args.emplace_back(arg);
    g_variant_iter_free(iter);
    std::string dir = cwd ? cwd : "";
    // Answer first: the second launch only waits for the hand-over, not for its effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Runs the callback on the serving thread, not the main one; an exception from it ends the
    // process through panic.
    guard->callback(*guard->app, std::move(args), std::move(dir));
  } catch (const std::exception& e) {
    panic(std::string("second-instance callback failed: ") + e.what());
  }
}

// Only method calls are handled; the property callbacks are null.
const GDBusInterfaceVTable VTABLE = {method_call, nullptr, nullptr, {}};

// Serves the method on a thread of its own, with its own main context.
Status serve_on_own_thread(std::shared_ptr<Guard> guard, const std::string& path) {
  // The promise makes the caller wait until the thread reports success (an empty string) or the
  // registration error message.
  auto registered = std::make_shared<std::promise<std::string>>();
  auto result = registered->get_future();
  std::thread([guard, path, registered] {
    set_thread_name("single-instance");
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
    // guard.get() stays valid for as long as the object is registered, because the lambda's copy
    // of guard lives as long as the never-ending loop.
    guint id = node ? g_dbus_connection_register_object(guard->connection.get(), path.c_str(),
                                                        node->interfaces[0], &VTABLE, guard.get(),
                                                        nullptr, &error)
                    : 0;
    if (node) g_dbus_node_info_unref(node);
    if (!id) {
      GErrorPtr owned(error);
      registered->set_value(error ? error->message : "cannot register the object");
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    registered->set_value("");
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // for the life of the process
  }).detach();
  std::string error = result.get();
  if (!error.empty()) return Error{error};
  return Status::success();
}

Status forward_to_running_instance(GDBusConnection* connection, const std::string& name,
                                   const std::string& path) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  // Every argument is sent, the program path included. Each goes through to_valid_utf8 because
  // D-Bus strings must be UTF-8, while process arguments are raw bytes.
  for (const auto& arg : process_args())
    g_variant_builder_add(&args, "s", to_valid_utf8(arg).c_str());
  GCharPtr cwd(g_get_current_dir());
  GError* error = nullptr;
  // Waits with the default timeout for the running instance's answer, which that instance sends
  // before it runs its callback.
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, name.c_str(), path.c_str(), SINGLE_INSTANCE_INTERFACE, SINGLE_INSTANCE_METHOD,
      g_variant_new("(ass)", &args, to_valid_utf8(cwd.get()).c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) {
    GErrorPtr owned(error);
    return Error{std::string("failed to forward arguments to the running instance: ") +
                 error->message};
  }
  return Status::success();
}

Result<guint32> request_name(const std::shared_ptr<Guard>& guard) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      guard->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", guard->name.c_str(), NAME_FLAG_DO_NOT_QUEUE), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) {
    GErrorPtr owned(error);
    return Error{std::string("failed to claim ") + guard->name + ": " + error->message};
  }
  guint32 answer = 0;
  g_variant_get(reply.get(), "(u)", &answer);
  return answer;
}

Status setup_guard(const std::shared_ptr<Guard>& guard, App& app) {
  const std::optional<int> restarted_from = app.restarted_from();
  guard->app = &app;
  const std::string& identifier = app.config().identifier;
  guard->name = single_instance_bus_name(identifier);
  const std::string path = single_instance_object_path(identifier);

  GError* error = nullptr;
  guard->connection =
      Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!guard->connection) {
    // Without a session bus there is nobody to hand over to: this launch runs alone.
    g_clear_error(&error);
    return Status::success();
  }
  // Serve before claiming the name, so that a launch that sees the name can always call.
  if (Status served = serve_on_own_thread(guard, path); !served) return served;

  auto requested = request_name(guard);
  if (!requested) return Error{requested.error()};
  guint32 answer = requested.value();
  // A restart: the process being replaced gives the name up as it ends. Should the bus still
  // name it, wait for its end (ten seconds at most) rather than hand over to a leaving process.
  auto owner = [](guint32 a) { return a == NAME_PRIMARY_OWNER || a == NAME_ALREADY_OWNER; };
  // Polls every 50 ms up to 200 times, about ten seconds, and asks for the name again only once
  // the earlier process has ended. Without restarted_from the loop never runs.
  for (int i = 0; !owner(answer) && restarted_from && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!process_has_ended(*restarted_from)) continue;
    requested = request_name(guard);
    if (!requested) return Error{requested.error()};
    answer = requested.value();
  }
  if (owner(answer)) {
    guard->owns_name = true;
    return Status::success();
  }
  // Not the owner, so the arguments are handed over and this launch ends here. fflush writes out
  // buffered output, which _exit would otherwise drop.
  if (Status forwarded = forward_to_running_instance(guard->connection.get(), guard->name, path);
      !forwarded)
    return forwarded;
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

std::string single_instance_bus_name(const std::string& identifier) {
  return identifier + ".SingleInstance";
}

std::string single_instance_object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Dots become slashes and any other character outside A-Z, a-z and 0-9 becomes an underscore,
    // e.g. "org.demo.note-pad" gives "/org/demo/note_pad/SingleInstance".
    path += c == '.' ? '/' : ok ? c : '_';
  }
  return path + "/SingleInstance";
}

Plugin single_instance_plugin(SecondInstanceCallback callback) {
  auto guard = std::make_shared<Guard>();
  guard->callback = std::move(callback);
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.setup = [guard](App& app, const nlohmann::json&) { return setup_guard(guard, app); };
  plugin.on_event = [guard](App&, const RunEvent& event) {
    // Let a new launch start while this one is still shutting down.
    if (event.kind != RunEventKind::Exit || !guard->owns_name) return;
    guard->owns_name = false;
    // Waits at most 1000 ms and ignores any error, so the release cannot hold up the exit for
    // long.
    GVariantPtr reply(g_dbus_connection_call_sync(
        guard->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", guard->name.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
  };
  return plugin;
}

}  // namespace halvane

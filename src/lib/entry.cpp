#include "lib/entry.h"

#include <gio/gio.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "lib/app_context.h"
#include "lib/cli.h"
#include "lib/command_bridge.h"
#include "lib/lifecycle.h"
#include "lib/nvidia_workaround.h"
#include "lib/setup_app.h"
#include "lib/ui_text.h"
#include "notify_fdo_held/notify_plugin.h"
#include "shell/app.h"
#include "shell/dialog_plugin.h"
#include "shell/gobject.h"
#include "shell/panic.h"
#include "shell/process_args.h"
#include "shell/single_instance.h"
#include "sso_linux/second_instance.h"
#include "sso_linux/sign_in_start.h"
#include "updates_win/updates.h"

namespace corvenda {
namespace {

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void write_stdout(const std::string& text) {
  // A closed standard output is not an error worth reporting.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_version(const PackageIdentity& package) { write_stdout(version_text(package)); }

void print_help(const PackageIdentity& package) {
  const auto& args = halvane::process_args();
  std::optional<std::string> program_path;
  if (!args.empty()) program_path = args[0];
  write_stdout(help_text(package.name, help_program_name(env_value("APPIMAGE"), program_path),
                         ui_language()));
}

// The context is built on a thread of its own with a large stack.
struct ContextSlot {
  std::optional<ApplicationContext> context;
  bool panicked = false;
};

void* context_thread(void* data) {
  auto* slot = static_cast<ContextSlot*>(data);
  halvane::set_thread_name("context-creator");
  try {
    slot->context = build_application_context(PageAssets{});
  } catch (const std::exception& e) {
    halvane::default_panic_hook(
        halvane::make_panic_info(e.what(), std::source_location::current()));
    slot->panicked = true;
  }
  return nullptr;
}

ApplicationContext build_context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  ContextSlot slot;
  pthread_t thread;
  int err = pthread_create(&thread, &attr, context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (err != 0)
    halvane::panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  pthread_join(thread, nullptr);
  if (slot.panicked || !slot.context) {
    std::fputs("fatal: the generated context panicked during creation.\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return std::move(*slot.context);
}

}  // namespace

void probe_portal() {
  GError* error = nullptr;
  halvane::Ref<GDBusConnection> bus =
      halvane::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  halvane::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.FileChooser", "version"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error));
  // The connection stays open: the single-instance guard and the plugins ask for the same
  // session bus next, which would otherwise connect and authenticate all over again.
  (void)bus.release();
  if (!reply) {
    g_clear_error(&error);
    return;
  }
  setenv("GTK_USE_PORTAL", "1", 1);
}

void run() {
  ApplicationContext context = build_context_on_own_thread();

  switch (choose_cli_option(halvane::process_args())) {
    case CliOption::Version:
      print_version(context.package);
      return;
    case CliOption::Help:
      print_help(context.package);
      return;
    case CliOption::None:
      break;
  }

  if (!env_present("GTK_USE_PORTAL")) probe_portal();
  g_set_prgname(context.config.identifier.c_str());

  // Registration order is hook order: the guard first, then the shell's components, then
  // the program's own plugins, the set-up hook and the command dispatcher.
  halvane::Builder builder;
  builder.plugins.push_back(halvane::single_instance_plugin(on_second_instance));
  builder.menu_event_handler = handle_menu_event;
  builder.plugins.push_back(halvane::message_dialog_plugin());
  builder.plugins.push_back(updates_plugin());
  builder.plugins.push_back(sso_plugin());
  builder.plugins.push_back(lifecycle_plugin());
  builder.plugins.push_back(notify_plugin());
  builder.setup = setup_app;
  builder.command_handler = page_command_handler(context);

  auto app = halvane::App::build(std::move(builder), std::move(context));
  if (!app) halvane::panic("error while running the Halvane desktop shell: " + app.error());
  app.value()->run();
}

int program_entry() {
  if (env_present("CORVENDA_UPDATE_PROBE")) return 0;
  apply_nvidia_workarounds();
  run();
  return 0;
}

}  // namespace corvenda

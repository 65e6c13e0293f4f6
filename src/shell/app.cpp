#include "shell/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "shell/appimage.h"
#include "shell/dirs.h"
#include "shell/display_loss.h"
#include "shell/download.h"
#include "shell/gobject.h"
#include "shell/message_dialog.h"
#include "shell/page_extension_host.h"
#include "shell/panic.h"
#include "shell/process_args.h"
#include "shell/spawn_setup.h"

namespace halvane {
namespace {

std::thread::id g_main_thread;
// The one application, for the display-loss handler, which takes no data.
App* g_app = nullptr;

gboolean run_job(gpointer data) noexcept {
  auto* job = static_cast<std::function<void()>*>(data);
  try {
    (*job)();
  } catch (const std::exception& e) {
    panic(std::string("a job on the main thread failed: ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void activate_cb(GApplication*, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  try {
    app->run_setup_once();
  } catch (const std::exception& e) {
    panic(std::string("Failed to setup app: ") + e.what());
  }
}

gboolean exit_on_signal(gpointer data) noexcept {
  try {
    static_cast<App*>(data)->exit(0);
  } catch (const std::exception& e) {
    panic(std::string("the exit on a signal failed: ") + e.what());
  }
  // Kept: a repeated signal during the exit finds it under way.
  return G_SOURCE_CONTINUE;
}

// The program to start again: the AppImage this process runs from, or this executable.
std::string restart_program(const std::optional<std::string>& appimage) {
  if (appimage) return *appimage;
  return executable_path().value_or("");
}

// The id of the process this one replaces after a restart, read once and not passed on.
std::optional<int> take_restarted_from() {
  const char* value = std::getenv(RESTARTED_FROM_ENV);
  std::optional<int> pid;
  if (value) {
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (end && *end == '\0' && n > 0 && n <= INT_MAX) pid = static_cast<int>(n);
    unsetenv(RESTARTED_FROM_ENV);
  }
  return pid;
}

// A restarted program waits (ten seconds at most) for the one it replaces to end and, when it
// claims a bus name for its GTK application, for the bus to let go of that name: else it would
// find the old program still registered and hand its start over to a leaving process.
void wait_for_predecessor(int pid, const std::string& bus_name) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(10);
  while (!process_has_ended(pid) && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  if (bus_name.empty()) return;
  Ref<GDBusConnection> bus =
      Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  while (steady_clock::now() < deadline) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    if (!owned) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Runs once the loop has ended and every exit hook has run, so that the single-instance name
// is free when the new process asks for it. The new process is also told this one's id, so
// that it waits for it to end should the bus still name this one.
void start_anew(const std::optional<std::string>& appimage, std::vector<std::string> environment) {
  const std::string program = restart_program(appimage);
  std::vector<std::string> args = process_args();
  if (program.empty() || args.empty()) {
    std::fputs("restart: cannot tell which program to start\n", stderr);
    return;
  }
  args[0] = program;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string restarted_from = std::string(RESTARTED_FROM_ENV) + "=";
  std::erase_if(environment, [&](const std::string& e) { return e.starts_with(restarted_from); });
  environment.push_back(restarted_from + std::to_string(getpid()));
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The new program starts as from a desktop launcher: only the standard streams (not the
  // descriptors that libraries opened without close-on-exec), no blocked signal and every
  // signal at its default action.
  SpawnSetup setup;
  int err = setup.clean_start();
  pid_t pid = 0;
  if (err == 0)
    err = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (err != 0)
    std::fprintf(stderr, "restart: cannot start %s: %s\n", program.c_str(), std::strerror(err));
}

}  // namespace

bool process_has_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z' ||
         line[paren + 2] == 'X';
}

App::App(Builder builder, ApplicationContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {
  for (const auto& plugin : builder_.plugins)
    if (plugin.page_script) plugin_scripts_.push_back(*plugin.page_script);
}

App::~App() {
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

Result<std::unique_ptr<App>> App::build(Builder builder, ApplicationContext context) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) panic("Failed to initialize GTK");

  std::unique_ptr<App> app(new App(std::move(builder), std::move(context)));
  g_app = app.get();
  on_display_lost([] {
    if (g_app) g_app->end_without_display();
  });
  const ShellConfig& config = app->context_.config;
  app->appimage_ = running_appimage(config.bundle.type);
  app->restarted_from_ = take_restarted_from();
  if (app->restarted_from_)
    wait_for_predecessor(*app->restarted_from_,
                         config.gtk_application_id ? config.identifier : std::string());
  app->gtk_app_ = gtk_application_new(
      config.gtk_application_id ? config.identifier.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app->gtk_app_), nullptr, &error)) {
    GErrorPtr owned(error);
    return Error{std::string("failed to register the application: ") + error->message};
  }
  for (auto& plugin : app->builder_.plugins) {
    if (!plugin.setup) continue;
    auto it = config.plugin_settings.find(plugin.name);
    Status status =
        plugin.setup(*app, it == config.plugin_settings.end() ? nlohmann::json() : it->second);
    if (!status) return Error{status.error()};
  }
  return app;
}

void App::run_setup_once() {
  if (setup_done_) return;
  setup_done_ = true;
  if (!builder_.setup) return;
  Status status = builder_.setup(*this);
  if (!status) panic("Failed to setup app: " + status.error());
}

void App::run() {
  // A session that ends (a logout, the end of a systemd user session), kill, a task manager or
  // Ctrl+C in a terminal: the same exit as quitting, with its clean-up, on the main loop.
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signo, exit_on_signal, this);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(activate_cb), this);
  // The application lives on without windows (a hidden main window, a tray).
  g_application_hold(G_APPLICATION(gtk_app_));
  g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
  std::fflush(nullptr);
  if (restart_requested_) start_anew(appimage_, std::move(restart_environment_));
  _exit(exit_code_);
}

void App::restart(std::vector<std::string> environment) {
  restart_environment_ = std::move(environment);
  restart_requested_ = true;
  exit(0);
}

Result<std::shared_ptr<Window>> App::build_window(WindowBuilder builder) {
  const std::string label = builder.settings.label;
  {
    std::lock_guard guard(windows_lock_);
    if (windows_.count(label)) return Error{"a window labelled " + label + " already exists"};
  }
  auto window = std::make_shared<Window>(*this, label);
  Status status = window->create(std::move(builder));
  if (!status) return Error{status.error()};
  {
    std::lock_guard guard(windows_lock_);
    windows_[label] = window;
  }
  for (auto& plugin : builder_.plugins)
    if (plugin.on_window_ready) plugin.on_window_ready(*window);
  return window;
}

std::shared_ptr<Window> App::get_window(const std::string& label) const {
  std::lock_guard guard(windows_lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard guard(windows_lock_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

void App::forget_window(const std::string& label) {
  std::shared_ptr<Window> gone;  // released outside the lock
  std::lock_guard guard(windows_lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  gone = std::move(it->second);
  windows_.erase(it);
}

void App::run_on_main_thread(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), free_job);
}

void App::run_on_main_thread_last(std::function<void()> job) {
  g_idle_add_full(G_PRIORITY_LOW, run_job, new std::function<void()>(std::move(job)), free_job);
}

bool App::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

std::optional<std::string> App::data_dir() const { return halvane::data_dir(current_dir_env()); }
std::optional<std::string> App::config_dir() const {
  return halvane::config_dir(current_dir_env());
}
std::optional<std::string> App::app_log_dir() const {
  return halvane::app_log_dir(current_dir_env(), context_.config.identifier);
}

WebKitWebContext* App::web_context() {
  if (web_context_) return web_context_;
  // The web views keep their website data in a per-application place.
  const DirEnv env = current_dir_env();
  auto data = halvane::data_dir(env), cache = halvane::cache_dir(env);
  if (data && cache) {
    const std::string id = context_.config.identifier;
    std::string data_base = *data + "/" + id, cache_base = *cache + "/" + id;
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data_base.c_str(),
                                        "base-cache-directory", cache_base.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    std::string cookies = data_base + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(web_context_), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    web_context_ = webkit_web_context_new_ephemeral();
  }
  use_page_extension(web_context_);
  connect_downloads(*this, web_context_);
  return web_context_;
}

void App::emit(const RunEvent& event) {
  for (auto& plugin : builder_.plugins)
    if (plugin.on_event) plugin.on_event(*this, event);
}

void App::window_event(const RunEvent& event) { emit(event); }

bool App::ask_navigation_plugins(Window& window, const std::string& url) {
  for (auto& plugin : builder_.plugins)
    if (plugin.on_navigation && !plugin.on_navigation(window, url)) return false;
  return true;
}

void App::emit_menu_event(const std::string& menu_id) {
  if (builder_.menu_event_handler) builder_.menu_event_handler(*this, menu_id);
}

namespace {

// Hides every window of the program, the dialogs too: an exit hook may wait (on a hung D-Bus
// peer, say), and a window left on screen meanwhile would not even be redrawn.
void hide_every_window() {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
  g_list_free(toplevels);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace

void App::emit_exit_events(int code, bool display_lost) {
  end_downloads();
  RunEvent requested{RunEventKind::ExitRequested, {}};
  requested.exit_code = code;
  requested.display_lost = display_lost;
  emit(requested);
  RunEvent last{RunEventKind::Exit, {}};
  last.exit_code = code;
  last.display_lost = display_lost;
  emit(last);
  exit_events_emitted_ = true;
}

void App::exit(int code) {
  if (!on_main_thread()) {
    run_on_main_thread([this, code] { exit(code); });
    return;
  }
  if (exiting_) return;
  exiting_ = true;
  end_message_dialogs();
  hide_every_window();
  emit_exit_events(code, false);
  exit_code_ = code;
  // Jobs the exit hooks queued (ending web processes, say) run before the loop ends.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        g_application_quit(G_APPLICATION(data));
        return G_SOURCE_REMOVE;
      },
      gtk_app_, nullptr);
}

// The display went (often before a logout's signal): the exit's steps that need no display run
// here and now, unless the exit has run them already, and the process ends without the loop.
void App::end_without_display() {
  if (exit_events_emitted_) {
    std::fflush(nullptr);
    _exit(exit_code_);
  }
  exiting_ = true;
  end_message_dialogs();
  emit_exit_events(1, true);
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace halvane

// The window shell's application: GTK start-up, plugins and their hooks, windows by label,
// run events, the main loop and work posted onto it, per-user directories and exit.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/result.h"
#include "shell/window.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace halvane {

class App;

// Set by App::restart for the new process: the id of the process it replaces.
inline constexpr const char* RESTARTED_FROM_ENV = "HALVANE_RESTARTED_FROM";

// Whether a process has ended (a zombie has).
bool process_has_ended(int pid);

enum class RunEventKind {
  ExitRequested,         // exit_code holds the code asked for
  Exit,                  // the loop is about to end
  WindowCloseRequested,  // label; call prevent_close() to keep the window
  WindowFocused,         // label, focused
  WindowDestroyed,       // label
};

struct RunEvent {
  RunEventKind kind;
  std::string label;
  bool focused = false;
  int exit_code = 0;
  // ExitRequested and Exit: the display connection is gone. A hook touches nothing of the
  // display and queues no work: the loop never runs again.
  bool display_lost = false;
  bool* close_prevented = nullptr;

  void prevent_close() const {
    if (close_prevented) *close_prevented = true;
  }
};

// One plugin: a name and optional hooks, called in registration order.
struct Plugin {
  std::string name;
  std::optional<PageScript> page_script;
  // Called once while the application is built, before the loop runs; an error fails the build.
  std::function<Status(App&, const nlohmann::json& config)> setup;
  // Asked after the web view's own navigation handler allowed; false cancels.
  std::function<bool(Window&, const std::string& url)> on_navigation;
  std::function<void(App&, const RunEvent&)> on_event;
  std::function<void(Window&)> on_window_ready;
};

struct Builder {
  std::vector<Plugin> plugins;
  std::function<void(App&, const std::string& menu_id)> menu_event_handler;
  // Called once on the main thread when the loop has started, after every plugin set-up.
  std::function<Status(App&)> setup;
  // The program's own commands: every page call whose name does not begin with "plugin:".
  CommandHandler command_handler;
};

class App {
 public:
  // Starts GTK, registers the GTK application under the identifier and runs the plugins'
  // set-up hooks in order. An error text on failure.
  static Result<std::unique_ptr<App>> build(Builder builder, ApplicationContext context);
  ~App();

  // Runs the event loop; ends the process when the loop ends.
  [[noreturn]] void run();

  const ApplicationContext& context() const { return context_; }
  const ShellConfig& config() const { return context_.config; }
  const CommandHandler& command_handler() const { return builder_.command_handler; }

  // Builds a window and its web view from a builder; calls the window-ready hooks.
  // Main thread only.
  Result<std::shared_ptr<Window>> build_window(WindowBuilder builder);
  std::shared_ptr<Window> get_window(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Any thread: the closure runs later on the GTK main thread.
  static void run_on_main_thread(std::function<void()> job);
  // The same, once everything else due on the main loop has run, drawing included.
  static void run_on_main_thread_last(std::function<void()> job);
  static bool on_main_thread();

  std::optional<std::string> data_dir() const;     // the user's data directory
  std::optional<std::string> config_dir() const;   // the user's configuration directory
  std::optional<std::string> app_log_dir() const;  // data dir / identifier / logs

  // Any thread: hides every window, cuts short the downloads under way, emits ExitRequested
  // and Exit to the plugins, then ends the loop with the code.
  void exit(int code);
  // Whether exit (or restart) has begun. Any thread.
  bool exiting() const { return exiting_; }

  // Any thread: ends the loop as exit(0) does (the plugins' exit hooks run, the single-instance
  // guard gives up its name), then starts the program anew and ends this process. The new
  // process is the AppImage this one runs from (appimage()), else this executable, with the
  // same arguments and `environment` ("NAME=VALUE" entries).
  void restart(std::vector<std::string> environment);

  // The AppImage file this process runs from (see shell/appimage.h), as found at start-up;
  // none outside an AppImage and for a .deb package.
  const std::optional<std::string>& appimage() const { return appimage_; }

  // After a restart, the id of the process this one replaced (which has ended by the time
  // build() returns, or ten seconds have passed).
  std::optional<int> restarted_from() const { return restarted_from_; }

  // Whether packaging marked this installation as a .deb package.
  bool is_deb_package() const { return context_.config.bundle.type == "deb"; }

  void emit_menu_event(const std::string& menu_id);

  // Used by the loop and by windows; not for program code.
  void run_setup_once();
  void window_event(const RunEvent& event);
  void forget_window(const std::string& label);
  bool ask_navigation_plugins(Window& window, const std::string& url);
  const std::vector<PageScript>& plugin_page_scripts() const { return plugin_scripts_; }
  WebKitWebContext* web_context();

 private:
  App(Builder builder, ApplicationContext context);
  void emit(const RunEvent& event);
  void emit_exit_events(int code, bool display_lost);
  [[noreturn]] void end_without_display();

  Builder builder_;
  ApplicationContext context_;
  std::vector<PageScript> plugin_scripts_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool setup_done_ = false;
  std::atomic<bool> exiting_{false};
  bool exit_events_emitted_ = false;
  std::atomic<bool> restart_requested_{false};
  std::vector<std::string> restart_environment_;  // set before restart_requested_
  std::optional<std::string> appimage_;
  std::optional<int> restarted_from_;
  int exit_code_ = 0;
  mutable std::mutex windows_lock_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
};

}  // namespace halvane

#include "updates_win/updates.h"

#include <gtk/gtk.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "lib/app_context.h"
#include "lib/installation.h"
#include "lib/lifecycle.h"
#include "lib/log_file.h"
#include "lib/text_replace.h"
#include "lib/ui_text.h"
#include "linux_desktop/child_process.h"
#include "shell/after_load.h"
#include "shell/message_dialog.h"
#include "shell/panic.h"
#include "shell/replace_file.h"
#include "shell/update_client.h"
#include "shell/window.h"
#include "updates_win/held_update.h"
#include "updates_win/update_rules.h"

namespace corvenda {

std::atomic<bool> CHECK_RUNNING{false};
std::atomic<bool> DOWNLOADING{false};

namespace {

std::mutex APT_NOTICE_LOCK;
std::optional<AptNotice> APT_NOTICE;

ClockReading read_clocks() {
  return {std::chrono::system_clock::now().time_since_epoch(),
          std::chrono::steady_clock::now().time_since_epoch()};
}

// Runs one check to its end on the calling thread. The check blocks on the network and on
// dialogs for as long as the user takes to answer, so it must not occupy a worker of the
// runtime that page commands share: a few tray clicks during an open offer would stall them.
void run_check(halvane::App& app, bool interactive) {
  check_for_update(UpdateCheck{&app, interactive});
}

// Where no real-time timer can be had: look again every wake interval.
void poll_until_check_due(const ClockReading& last) {
  while (!periodic_check_due(last, read_clocks()))
    std::this_thread::sleep_for(UPDATE_WAKE_INTERVAL);
}

// Sleeps until the next periodic check is due, without waking up in between to look: on a
// real-time timer set for the deadline, which the kernel also cancels when the wall clock is
// set and when the machine resumes from a suspend, the two events that can make a check due
// sooner.
void sleep_until_check_due(const ClockReading& last) {
  const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
  if (timer < 0) return poll_until_check_due(last);
  const std::chrono::nanoseconds deadline = periodic_check_deadline(last);
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(deadline / 1s);
  when.it_value.tv_nsec = static_cast<long>((deadline % 1s).count());
  for (;;) {
    // Armed before the clocks are read, so that a clock set in between still ends the wait.
    if (timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr) != 0 &&
        errno != ECANCELED) {
      close(timer);
      return poll_until_check_due(last);
    }
    if (periodic_check_due(last, read_clocks())) break;
    // Ends at the deadline, with ECANCELED when the clock was set, or with EINTR.
    std::uint64_t expirations = 0;
    (void)!read(timer, &expirations, sizeof expirations);
  }
  close(timer);
}

// A download or an installation cut short (the program killed) leaves its file beside the
// AppImage; the next start removes it, here on the update thread rather than in the way of
// the window.
void remove_stale_update_files(const halvane::App& app) {
  if (app.appimage()) halvane::remove_stale_replacements(*app.appimage());
}

[[noreturn]] void run_periodic_update_checks(halvane::App& app,
                                             std::chrono::steady_clock::time_point started) {
  remove_stale_update_files(app);
  std::this_thread::sleep_until(started + UPDATE_FIRST_DELAY);
  for (;;) {
    run_check(app, false);
    sleep_until_check_due(read_clocks());
  }
}

void run_manual_update_check(halvane::App& app) { run_check(app, true); }

// Whether the notice may be shown now; records it when so.
bool record_apt_notice(const std::string& version, bool interactive) {
  std::lock_guard guard(APT_NOTICE_LOCK);
  const auto now = std::chrono::steady_clock::now();
  if (!repeat_due(APT_NOTICE ? std::optional<std::string_view>(APT_NOTICE->version) : std::nullopt,
                  APT_NOTICE ? now - APT_NOTICE->noticed_at : std::chrono::nanoseconds(0), version,
                  interactive))
    return false;
  APT_NOTICE = AptNotice{version, now};
  return true;
}

void deb_notice(halvane::App& app, const std::string& version, bool interactive) {
  if (!interactive && call_in_progress(app)) return;
  if (!record_apt_notice(version, interactive)) return;
  write_log("update " + version + " for the .deb: told (apt)");

  const AptCommand chosen = choose_apt_command(installation_apt_dir());
  halvane::MessageOptions options;
  options.kind = halvane::MessageKind::Info;
  options.title = std::string(tr("updates.title"));
  options.text = apt_notice_text(tr(chosen.text_key), version, chosen.command);
  options.buttons = halvane::MessageButtons{std::string(tr("updates.copyCommand")),
                                            std::string(tr("updates.later"))};
  if (!halvane::show_message_blocking(options)) return;
  // Posting onto the main loop cannot fail here; the copy happens there, on its own.
  halvane::App::run_on_main_thread(
      [command = std::string(chosen.command)] { copy_update_command(command); });
  show_update_info(app, std::string(tr("updates.copied")));
}

void download_and_hold(halvane::App& app, const halvane::UpdateClient& client,
                       halvane::UpdateDescription update, bool interactive) {
  DOWNLOADING = true;
  const std::string version = update.version;
  auto package = client.download(update, app.appimage());
  DOWNLOADING = false;
  if (!package) {
    write_log("update " + version + " failed: download: " + package.error());
    if (interactive) show_update_info(app, std::string(tr("updates.failed")));
    return;
  }
  // The exit has let go of held updates and removed their files already; one that arrives
  // after it began goes the same way (its file has no name left), and is not offered.
  if (app.exiting()) {
    write_log("update " + version + " verified as the program ends: let go");
    return;
  }
  write_log("update " + update.current_version + " \u2192 " + update.version + " verified: held");
  hold_update(std::move(update), std::move(package.value()));
  offer_held_update(app, interactive);
}

void run_check_body(halvane::App& app, bool interactive) {
  if (interactive && held_update_version()) {
    offer_held_update(app, true);
    return;
  }

  const bool deb = app.is_deb_package();
  halvane::UpdateClientOptions options;
  options.request_timeout = UPDATE_TIMEOUT;
  options.hook = configure_update_client;
  if (deb) options.target = std::string(DEB_UPDATE_TARGET);
  auto settings = app.config().plugin_settings.find("updater");
  auto client = halvane::build_update_client(
      settings == app.config().plugin_settings.end() ? nlohmann::json() : settings->second,
      app.context().package.version, options);
  auto outcome = client ? client.value().check()
                        : halvane::Result<std::optional<halvane::UpdateDescription>>(
                              halvane::Error{client.error()});
  if (!outcome) {
    write_log("update check failed: " + outcome.error());
    if (interactive) show_update_info(app, std::string(tr("updates.failed")));
    return;
  }
  if (!outcome.value()) {
    if (take_held_update()) write_log("update taken back by the server: let go");
    if (interactive)
      show_update_info(app, replace_all(std::string(tr("updates.none")), "{current}",
                                        app.context().package.version.to_string()));
    return;
  }
  halvane::UpdateDescription update = std::move(*outcome.value());
  if (deb) {
    deb_notice(app, update.version, interactive);
    return;
  }
  if (held_update_version() == update.version) {
    offer_held_update(app, interactive);
    return;
  }
  download_and_hold(app, client.value(), std::move(update), interactive);
}

}  // namespace

void check_for_update(const UpdateCheck& check) {
  halvane::App& app = *check.app;
  if (CHECK_RUNNING.exchange(true)) {
    if (check.interactive)
      show_update_info(app,
                       std::string(tr(DOWNLOADING ? "updates.downloading" : "updates.checking")));
    return;
  }
  run_check_body(app, check.interactive);
  DOWNLOADING = false;
  CHECK_RUNNING = false;
}

halvane::HttpsClientSettings configure_update_client(halvane::HttpsClientSettings settings) {
  settings.connect_timeout = UPDATE_CONNECT_TIMEOUT;
  settings.read_timeout = UPDATE_READ_TIMEOUT;
  return settings;
}

void copy_update_command(const std::string& command) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return;
  g_object_ref(clipboard);
  gtk_clipboard_set_text(clipboard, command.data(), static_cast<gint>(command.size()));
  g_object_unref(clipboard);
}

[[noreturn]] void periodic_update_thread(halvane::App& app,
                                         std::chrono::steady_clock::time_point started) {
  run_periodic_update_checks(app, started);
}

void manual_update_thread(halvane::App& app) { run_manual_update_check(app); }

namespace {

// The program's start, from which the first check is a minute away.
std::chrono::steady_clock::time_point PROGRAM_STARTED;

// Main thread, once: when the main page's first load has ended (or has not ended in time).
void start_update_thread(halvane::App& app) {
  start_detached([&app] { periodic_update_thread(app, PROGRAM_STARTED); });
}

void updates_plugin_window_ready(halvane::Window& window) {
  if (window.label() == MAIN_WINDOW_LABEL)
    halvane::after_load(window.webview(), [&app = window.app()] { start_update_thread(app); });
}

}  // namespace

halvane::Status updates_plugin_setup(halvane::App&, const nlohmann::json&) {
  // The first check counts from here; the thread starts once the main page's first load has
  // ended, so that its leftovers' clean-up does not compete with it.
  PROGRAM_STARTED = std::chrono::steady_clock::now();
  return halvane::Status::success();
}

void updates_plugin_on_event(halvane::App&, const halvane::RunEvent& event) {
  if (event.kind != halvane::RunEventKind::Exit) return;
  // A held update ends with the process; its file goes with it rather than wait for the next
  // start (which may never come from that folder), and so does the file of a download or a
  // verification still under way, which the exit does not wait for.
  take_held_update();
  halvane::remove_replacement_files();
}

halvane::Plugin updates_plugin() {
  halvane::Plugin plugin;
  plugin.name = "corvenda-updates";
  plugin.setup = updates_plugin_setup;
  plugin.on_event = updates_plugin_on_event;
  plugin.on_window_ready = updates_plugin_window_ready;
  return plugin;
}

}  // namespace corvenda

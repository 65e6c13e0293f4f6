#include "updates_win/held_update.h"

#include "lib/lifecycle.h"
#include "lib/log_file.h"
#include "lib/text_replace.h"
#include "lib/ui_text.h"
#include "linux_desktop/child_process.h"
#include "shell/message_dialog.h"
#include "updates_win/update_rules.h"

namespace corvenda {
namespace {

std::mutex HELD_UPDATE_LOCK;
std::optional<HeldUpdate> HELD_UPDATE;

std::mutex LAST_UPDATE_OFFER_LOCK;
std::optional<UpdateOffer> LAST_UPDATE_OFFER;

// Whether the offer may be shown now; records it when so. Automatic offers of one version are
// shown at most once within the daily limit; interactive ones always, and restart that limit.
bool record_offer(const std::string& version, bool interactive) {
  std::lock_guard guard(LAST_UPDATE_OFFER_LOCK);
  const auto now = std::chrono::steady_clock::now();
  if (!repeat_due(
          LAST_UPDATE_OFFER ? std::optional<std::string_view>(LAST_UPDATE_OFFER->version)
                            : std::nullopt,
          LAST_UPDATE_OFFER ? now - LAST_UPDATE_OFFER->offered_at : std::chrono::nanoseconds(0),
          version, interactive))
    return false;
  LAST_UPDATE_OFFER = UpdateOffer{version, now};
  return true;
}

}  // namespace

std::optional<std::string> held_update_version() {
  std::lock_guard guard(HELD_UPDATE_LOCK);
  if (!HELD_UPDATE) return std::nullopt;
  return HELD_UPDATE->update.version;
}

void hold_update(halvane::UpdateDescription update, halvane::ReplacementFile package) {
  std::optional<HeldUpdate> dropped;  // its file is removed outside the lock
  std::lock_guard guard(HELD_UPDATE_LOCK);
  dropped = std::move(HELD_UPDATE);
  HELD_UPDATE = HeldUpdate{std::move(update), std::move(package)};
}

std::optional<HeldUpdate> take_held_update() {
  std::lock_guard guard(HELD_UPDATE_LOCK);
  std::optional<HeldUpdate> taken = std::move(HELD_UPDATE);
  HELD_UPDATE.reset();
  return taken;
}

void show_update_info(halvane::App&, const std::string& text) {
  halvane::MessageOptions options;
  options.kind = halvane::MessageKind::Info;
  options.title = std::string(tr("updates.title"));
  options.text = text;
  (void)halvane::show_message_blocking(options);
}

void offer_held_update(halvane::App& app, bool interactive) {
  std::optional<std::string> version = held_update_version();
  if (!version) return;
  if (call_in_progress(app)) {
    if (interactive) show_update_info(app, std::string(tr("updates.afterCall")));
    return;
  }
  if (!record_offer(*version, interactive)) return;

  halvane::MessageOptions options;
  options.kind = halvane::MessageKind::Info;
  options.title = std::string(tr("updates.title"));
  options.text = replace_all(std::string(tr("updates.readyNow")), "{version}", *version);
  options.buttons = halvane::MessageButtons{std::string(tr("updates.relaunchNow")),
                                            std::string(tr("updates.later"))};
  if (!halvane::show_message_blocking(options)) return;
  if (call_in_progress(app)) {
    show_update_info(app, std::string(tr("updates.afterCall")));
    return;
  }

  std::optional<HeldUpdate> held = take_held_update();
  if (!held) return;
  write_log("update " + held->update.current_version + " \u2192 " + held->update.version +
            ": the installer starts, the app ends");
  halvane::Status installed = halvane::install_update(held->update, held->package, app.appimage());
  if (installed) {
    // The new AppImage's runtime sets its own mount's variables; the old mount's go with
    // this process.
    app.restart(environment_with(child_environment()));
    return;
  }
  write_log("update " + held->update.version + " install failed: " + installed.error());
  hold_update(std::move(held->update), std::move(held->package));
  show_update_info(app, std::string(tr("updates.installFailed")));
}

}  // namespace corvenda

#include "notify/notify.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "lib/app_context.h"
#include "notify/badge.h"
#include "notify/notify_rules.h"
#include "notify_fdo/notify_fdo.h"
#include "notify_fdo_held/held_notifications.h"
#include "notify_fdo_held/notify_plugin.h"
#include "shell/command_args.h"

namespace corvenda {
namespace {

using Reply = nlohmann::ordered_json;

// NOTIFY_RATE: the instants of the admissions of the last 10 s, oldest first; at most
// NOTIFY_RATE_LIMIT. Worker threads; taken alone.
struct NotifyRate {
  std::mutex mutex;
  std::deque<NotifyInstant> admitted;
};
NotifyRate NOTIFY_RATE;

std::unique_lock<std::mutex> lock_notify_rate() { return std::unique_lock(NOTIFY_RATE.mutex); }

bool admit_now() {
  auto lock = lock_notify_rate();
  return admit_notification(NOTIFY_RATE.admitted, std::chrono::steady_clock::now());
}

// Undoes note_message_id for a notification that was not shown after all, so that the page
// may send it again. The newest record of it goes: an older one (there is none, since a seen
// id is never recorded twice) would belong to a notification that was shown.
void forget_message_id(std::string_view message) {
  auto guard = lock_push_state();
  auto& recent = guard.state().recent_message_ids;
  auto it = std::find(recent.rbegin(), recent.rend(), message);
  if (it != recent.rend()) recent.erase(std::next(it).base());
}

struct NotifyShowArgs {
  std::string id, title, body;
  std::optional<std::string> tag;
  bool silent = false;
  std::optional<std::string> message;
};

halvane::Result<NotifyShowArgs> decode_show(const CommandCall& call) {
  auto arg = [&](std::string_view key, auto decode) {
    return halvane::argument(call.args, call.name, key, decode);
  };
  auto opt = [&](std::string_view key, auto decode) {
    return halvane::optional_argument(call.args, call.name, key, decode);
  };
  NotifyShowArgs args;
  auto id = arg("id", halvane::as_string);
  if (!id) return halvane::Error{id.error()};
  auto title = arg("title", halvane::as_string);
  if (!title) return halvane::Error{title.error()};
  auto body = arg("body", halvane::as_string);
  if (!body) return halvane::Error{body.error()};
  auto tag = opt("tag", halvane::as_string);
  if (!tag) return halvane::Error{tag.error()};
  auto silent = arg("silent", halvane::as_bool);
  if (!silent) return halvane::Error{silent.error()};
  auto message = opt("message", halvane::as_string);
  if (!message) return halvane::Error{message.error()};
  args.id = std::move(id.value());
  args.title = std::move(title.value());
  args.body = std::move(body.value());
  args.tag = std::move(tag.value());
  args.silent = silent.value();
  args.message = std::move(message.value());
  return args;
}

DispatchOutcome rejection(std::string_view text) {
  return DispatchOutcome::rejection(std::string(text));
}

}  // namespace

bool note_message_id(std::string_view message) {
  auto guard = lock_push_state();
  return note_message_id_in(guard.state().recent_message_ids, message);
}

void notify_show(const CommandCall& call, CommandAnswer answer) {
  auto decoded = decode_show(call);
  if (!decoded) return answer(DispatchOutcome::rejection(decoded.error()));
  NotifyShowArgs& args = decoded.value();

  if (call.webview_label != MAIN_WINDOW_LABEL || !is_token(args.id))
    return answer(rejection(NOT_THIS_PAGE_ERROR));

  // A message id counts as seen from here, so a resend racing this one is not shown twice;
  // every way out that shows nothing forgets it again.
  std::optional<std::string> noted;
  if (args.message && all_ascii_digits(*args.message)) {
    if (!note_message_id(*args.message)) return answer(DispatchOutcome::replied(nullptr));
    noted = args.message;
  }
  auto not_shown = [noted](std::string_view text) {
    if (noted) forget_message_id(*noted);
    return rejection(text);
  };

  if (!admit_now()) return answer(not_shown(TOO_MANY_NOTIFICATIONS_ERROR));

  std::string title = truncate_chars(args.title, TITLE_MAX_CHARS);
  std::string body = truncate_chars(args.body, BODY_MAX_CHARS);
  std::optional<std::string> tag;
  if (args.tag && is_token(*args.tag)) tag = std::move(args.tag);

  std::uint32_t replaces_id = 0;
  std::uint64_t service = 0;
  {
    auto guard = lock_held_notifications();
    replaces_id = held_replacement_id(guard.entries(), args.id, tag);
    service = guard.reg().service;
  }

  auto request = new_notification_request(std::move(title), std::move(body), replaces_id,
                                          args.silent, notification_category(args.id));
  if (!request) return answer(not_shown(request.error()));

  send_desktop_notification(
      {std::move(request.value()), service, HeldKind::PageNotification, std::move(args.id),
       [answer = std::move(answer), not_shown](halvane::Result<std::uint32_t> sent) {
         answer(sent ? DispatchOutcome::replied(nullptr) : not_shown(sent.error()));
       }});
}

DispatchOutcome notify_permission(const CommandCall& call) {
  auto request = halvane::argument(call.args, call.name, "request", halvane::as_bool);
  if (!request) return DispatchOutcome::rejection(request.error());
  return DispatchOutcome::replied(call.webview_label == MAIN_WINDOW_LABEL ? "granted" : "denied");
}

DispatchOutcome notify_close(const CommandCall& call) {
  auto id = halvane::argument(call.args, call.name, "id", halvane::as_string);
  if (!id) return DispatchOutcome::rejection(id.error());
  if (call.webview_label != MAIN_WINDOW_LABEL || !is_token(id.value()))
    return DispatchOutcome::replied(nullptr);
  std::vector<std::uint32_t> ids;
  {
    auto guard = lock_held_notifications();
    HeldSplit split = take_held_by_id(std::move(guard.entries()), id.value());
    guard.entries() = std::move(split.kept);
    ids = held_notification_ids(split.taken);
  }
  close_desktop_notifications(std::move(ids));
  return DispatchOutcome::replied(nullptr);
}

DispatchOutcome notify_clear(const CommandCall& call) {
  auto tag = halvane::optional_argument(call.args, call.name, "tag", halvane::as_string);
  if (!tag) return DispatchOutcome::rejection(tag.error());
  if (call.webview_label != MAIN_WINDOW_LABEL) return DispatchOutcome::replied(nullptr);
  if (!tag.value())
    close_held_notifications(std::nullopt);
  else if (is_token(*tag.value()))
    close_held_notifications(tag.value());
  return DispatchOutcome::replied(nullptr);
}

void add_notify_commands(DispatchEnv& env) {
  env.notify_show = notify_show;
  env.notify_permission = notify_permission;
  env.notify_close = notify_close;
  env.notify_clear = notify_clear;
  env.notify_badge = notify_badge;
}

}  // namespace corvenda

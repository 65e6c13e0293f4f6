#include "lib/commands.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "lib/app_context.h"
#include "shell/command_args.h"
#include "shell/result.h"
#include "shell/shell_version.h"
#include "shell/utf8.h"

namespace corvenda {

PushStateSlot PUSH_STATE;

PushStateGuard lock_push_state() { return PushStateGuard(PUSH_STATE); }

DispatchEnv dispatch_env_from(const halvane::ApplicationContext& context) {
  DispatchEnv env;
  env.package = context.package;
  env.bundle_id = context.config.identifier;
  return env;
}

namespace {

using Json = nlohmann::json;
using Reply = nlohmann::ordered_json;
using halvane::Error;
using halvane::Result;

// ---- Argument decoding --------------------------------------------------------------------
// Every command decodes its arguments in order and stops at the first failure, before any
// effect, with the texts the page sees for every command of the shell (shell/command_args.h).

using halvane::as_bool;
using halvane::as_f64;
using halvane::as_string;
using halvane::as_u8;
using halvane::invalid_type;

using TitlebarZone = std::array<double, 5>;

Result<std::vector<TitlebarZone>> as_zones(const Json& v) {
  constexpr std::string_view zone_shape = "an array of length 5";
  if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
  std::vector<TitlebarZone> zones;
  for (const Json& item : v) {
    if (!item.is_array()) return Error{invalid_type(item, zone_shape)};
    if (item.size() != 5)
      return Error{"invalid length " + std::to_string(item.size()) + ", expected " +
                   std::string(zone_shape)};
    TitlebarZone zone{};
    for (std::size_t i = 0; i < zone.size(); ++i) {
      auto number = as_f64(item[i]);
      if (!number) return Error{number.error()};
      zone[i] = number.value();
    }
    zones.push_back(zone);
  }
  return zones;
}

template <class Decode>
auto argument(const CommandCall& call, std::string_view key, Decode decode) {
  return halvane::argument(call.args, call.name, key, decode);
}

// ---- Reply records ------------------------------------------------------------------------

Reply optional_text(const std::optional<std::string>& text) {
  return text ? Reply(*text) : Reply(nullptr);
}

Reply app_info_reply(const halvane::PackageIdentity& package) {
  Reply info = Reply::object();
  info["name"] = package.name;
  info["version"] = package.version.to_string();
  info["mode"] = "server_readable";
  info["halvane"] = halvane::SHELL_VERSION;
  info["os"] = "linux";
  info["arch"] = "x86_64";
  return info;
}

Reply crypto_status_reply() {
  Reply status = Reply::object();
  status["provisioned"] = false;
  status["mode"] = "server_readable";
  status["note"] = "E2E lands in R2; private keys will live host-side, never in the WebView.";
  return status;
}

Reply pending_push_reply(const PendingPush& push) {
  Reply reply = Reply::object();
  reply["reason"] = push.reason;
  reply["channel_id"] = optional_text(push.channel_id);
  reply["message_id"] = optional_text(push.message_id);
  reply["workspace_id"] = optional_text(push.workspace_id);
  reply["call_id"] = optional_text(push.call_id);
  reply["task_id"] = optional_text(push.task_id);
  return reply;
}

// ---- Environment for the page -------------------------------------------------------------

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// An unset, empty or non-UTF-8 variable gives null, never an error.
Reply page_env_value(const DispatchEnv& env, const char* name) {
  std::optional<std::string> value = env.read_env ? env.read_env(name) : process_env(name);
  if (!value || value->empty() || !halvane::is_valid_utf8(*value)) return nullptr;
  return *value;
}

// ---- The commands -------------------------------------------------------------------------

DispatchOutcome ping(const CommandCall& call) {
  auto nonce = argument(call, "nonce", as_string);
  if (!nonce) return DispatchOutcome::rejection(nonce.error());
  return DispatchOutcome::replied("pong:" + nonce.value());
}

DispatchOutcome desktop_runtime_config(const DispatchEnv& env) {
  Reply config = Reply::object();
  config["backend"] = page_env_value(env, "HALVANE_BACKEND");
  config["ws"] = page_env_value(env, "HALVANE_WS");
  return DispatchOutcome::replied(std::move(config));
}

DispatchOutcome push_live(const CommandCall& call) {
  auto live = argument(call, "live", as_bool);
  if (!live) return DispatchOutcome::rejection(live.error());
  if (call.webview_label == MAIN_WINDOW_LABEL) {
    auto guard = lock_push_state();
    if (live.value())
      guard.state().live_since = std::chrono::steady_clock::now();
    else
      guard.state().live_since.reset();
  }
  return DispatchOutcome::replied(nullptr);
}

DispatchOutcome push_token(const CommandCall& call, const DispatchEnv& env) {
  std::optional<std::string> token;
  {
    auto guard = lock_push_state();
    token = guard.state().token;
  }
  if (!token || call.webview_label != MAIN_WINDOW_LABEL) return DispatchOutcome::replied(nullptr);
  Reply info = Reply::object();
  info["token"] = *token;
  info["bundle_id"] = env.bundle_id;
  info["environment"] = "production";
  return DispatchOutcome::replied(std::move(info));
}

DispatchOutcome push_take(const CommandCall& call) {
  if (call.webview_label != MAIN_WINDOW_LABEL) return DispatchOutcome::replied(nullptr);
  std::optional<PendingPush> taken;
  {
    auto guard = lock_push_state();
    taken.swap(guard.state().pending);
  }
  return DispatchOutcome::replied(taken ? pending_push_reply(*taken) : Reply(nullptr));
}

DispatchOutcome titlebar_page(const CommandCall& call) {
  auto marker = argument(call, "marker", as_u8);
  if (!marker) return DispatchOutcome::rejection(marker.error());
  auto row = argument(call, "row", as_f64);
  if (!row) return DispatchOutcome::rejection(row.error());
  return DispatchOutcome::replied(nullptr);
}

DispatchOutcome titlebar_room() {
  return DispatchOutcome::replied(Reply::array({0.0, 0.0, 0.0, false}));
}

DispatchOutcome titlebar_zones(const CommandCall& call) {
  auto zones = argument(call, "zones", as_zones);
  if (!zones) return DispatchOutcome::rejection(zones.error());
  return DispatchOutcome::replied(nullptr);
}

DispatchOutcome download_reveal(const CommandCall& call) {
  auto id = argument(call, "id", as_string);
  if (!id) return DispatchOutcome::rejection(id.error());
  return DispatchOutcome::replied(nullptr);
}

DispatchOutcome run_inline(const CommandCall& call, const TaskBody& body) {
  if (!body) return DispatchOutcome::not_found();
  return body(call);
}

// The task takes the call over: it runs after invoke_handler has returned.
DispatchOutcome hand_to_task(CommandCall& call, const AnsweringBody& body) {
  if (!body) return DispatchOutcome::not_found();
  return DispatchOutcome::spawn(
      [body, call = std::move(call)](CommandAnswer answer) { body(call, std::move(answer)); });
}

DispatchOutcome hand_to_task(CommandCall& call, const TaskBody& body) {
  if (!body) return DispatchOutcome::not_found();
  return DispatchOutcome::spawn(
      [body, call = std::move(call)](CommandAnswer answer) { answer(body(call)); });
}

DispatchOutcome dispatch(CommandCall& call, const DispatchEnv& env) {
  const std::string_view name = call.name;
  // A notification command whose body the environment lacks is not taken.
  switch (name.size()) {
    case 4:
      if (name == "ping") return ping(call);
      break;
    case 8:
      if (name == "app_info") return DispatchOutcome::replied(app_info_reply(env.package));
      break;
    case 9:
      if (name == "push_live") return push_live(call);
      if (name == "push_take") return push_take(call);
      break;
    case 10:
      if (name == "push_token") return push_token(call, env);
      break;
    case 11:
      if (name == "notify_show") return hand_to_task(call, env.notify_show);
      break;
    case 12:
      if (name == "notify_close") return run_inline(call, env.notify_close);
      if (name == "notify_badge") return run_inline(call, env.notify_badge);
      if (name == "notify_clear") return run_inline(call, env.notify_clear);
      break;
    case 13:
      if (name == "crypto_status") return DispatchOutcome::replied(crypto_status_reply());
      if (name == "titlebar_page") return titlebar_page(call);
      if (name == "titlebar_room") return titlebar_room();
      break;
    case 14:
      if (name == "titlebar_zones") return titlebar_zones(call);
      break;
    case 15:
      if (name == "download_reveal") return download_reveal(call);
      break;
    case 17:
      if (name == "notify_permission") return hand_to_task(call, env.notify_permission);
      break;
    case 22:
      if (name == "desktop_runtime_config") return desktop_runtime_config(env);
      break;
    default:
      break;
  }
  return DispatchOutcome::not_found();
}

}  // namespace

DispatchOutcome invoke_handler(CommandCall call, const DispatchEnv& env) noexcept {
  try {
    return dispatch(call, env);
  } catch (const std::exception& e) {
    // Only allocation can fail here; the page still gets its one answer.
    return DispatchOutcome::rejection(e.what());
  }
}

}  // namespace corvenda

// The program's command dispatcher: the page's calls that are not the window shell's own
// ("plugin:..."), the shell's small commands, and the page's push state.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace corvenda {

// A tapped push waiting for the page.
struct PendingPush {
  std::string reason;
  std::optional<std::string> channel_id;
  std::optional<std::string> message_id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> call_id;
  std::optional<std::string> task_id;
};

struct PushState {
  std::deque<std::string> recent_message_ids;  // oldest first; notify_show's de-duplication
  std::optional<std::string> token;
  std::optional<PendingPush> pending;
  std::optional<std::chrono::steady_clock::time_point> live_since;
};

// Holds no state until a caller creates it; see lock_push_state.
struct PushStateSlot {
  std::mutex mutex;
  std::optional<PushState> state;
};

// Shared between the main thread and notify_show's tasks. Take it alone, only for a copy or
// an assignment, and never across a reply, a D-Bus or a GTK call.
extern PushStateSlot PUSH_STATE;

class PushStateGuard {
 public:
  explicit PushStateGuard(PushStateSlot& slot) : lock_(slot.mutex), slot_(slot) {}

  // The slot itself, which may hold no state yet.
  std::optional<PushState>& slot() { return slot_.state; }
  // The state, created empty when the slot holds none.
  PushState& state() {
    if (!slot_.state) slot_.state.emplace();
    return *slot_.state;
  }

 private:
  std::unique_lock<std::mutex> lock_;
  PushStateSlot& slot_;
};

PushStateGuard lock_push_state();

// A page's call as the bridge hands it over.
struct CommandCall {
  std::string name;
  nlohmann::json args;  // an object; keys that no argument uses are ignored
  std::string webview_label;
};

struct DispatchOutcome;

// The body of a command whose outcome answers the call there and then.
using TaskBody = std::function<DispatchOutcome(const CommandCall& call)>;

// Answers a call once, with a reply or a rejection, from any thread.
using CommandAnswer = std::function<void(DispatchOutcome outcome)>;
// The body of a command that runs on the async task runtime and answers through `answer`,
// there and then or later from another thread (when a D-Bus reply comes, say), so that it
// holds no thread of the runtime while it waits.
using AnsweringBody = std::function<void(const CommandCall& call, CommandAnswer answer)>;

// Reads one environment variable's raw bytes; none when it is unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// What the commands need from outside the call.
struct DispatchEnv {
  halvane::PackageIdentity package;  // app_info
  std::string bundle_id;             // push_token: the configured identifier
  EnvReader read_env;                // desktop_runtime_config; empty: the process environment
  // The notification commands that run as tasks; a name whose body is empty is not taken.
  AnsweringBody notify_show;
  TaskBody notify_permission;
  // The notification commands that run inline, on the main thread; empty: not taken.
  TaskBody notify_close;
  TaskBody notify_clear;
  TaskBody notify_badge;
};

DispatchEnv dispatch_env_from(const halvane::ApplicationContext& context);

struct DispatchOutcome {
  enum class Kind {
    reply,      // answer the page with `reply`
    rejected,   // reject the page's promise with `error`
    not_taken,  // no such command: the bridge answers "Command {name} not found"
    task,       // taken: run `task` on the async task runtime; it answers the call
  };
  Kind kind = Kind::not_taken;
  nlohmann::ordered_json reply;
  std::string error;
  std::function<void(CommandAnswer answer)> task;

  static DispatchOutcome replied(nlohmann::ordered_json value) {
    return {Kind::reply, std::move(value), {}, {}};
  }
  static DispatchOutcome rejection(std::string text) {
    return {Kind::rejected, nullptr, std::move(text), {}};
  }
  static DispatchOutcome not_found() { return {}; }
  static DispatchOutcome spawn(std::function<void(CommandAnswer answer)> body) {
    return {Kind::task, nullptr, {}, std::move(body)};
  }
};

// The program's one command dispatcher. Main thread only, one call at a time. It takes the
// call (a task keeps its arguments without a copy).
DispatchOutcome invoke_handler(CommandCall call, const DispatchEnv& env) noexcept;

}  // namespace corvenda

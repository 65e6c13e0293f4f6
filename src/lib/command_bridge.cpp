#include "lib/command_bridge.h"

#include "lib/commands.h"
#include "notify/notify.h"
#include "shell/tasks.h"

namespace corvenda {
namespace {

void answer(const halvane::InvokeResponder& responder, const std::string& command,
            DispatchOutcome outcome) {
  switch (outcome.kind) {
    case DispatchOutcome::Kind::reply:
      responder.resolve(std::move(outcome.reply));
      return;
    case DispatchOutcome::Kind::rejected:
      responder.reject(std::move(outcome.error));
      return;
    // A task's own outcome is always a reply or a rejection; the page still gets its answer.
    case DispatchOutcome::Kind::not_taken:
    case DispatchOutcome::Kind::task:
      responder.reject("Command " + command + " not found");
      return;
  }
}

}  // namespace

halvane::CommandHandler page_command_handler(const ApplicationContext& context) {
  DispatchEnv dispatch_env = dispatch_env_from(context);
  add_notify_commands(dispatch_env);
  return [env = std::move(dispatch_env)](halvane::InvokeRequest& request,
                                         const halvane::InvokeResponder& responder) {
    DispatchOutcome outcome = invoke_handler(
        CommandCall{request.command, std::move(request.args), request.webview_label}, env);
    switch (outcome.kind) {
      case DispatchOutcome::Kind::not_taken:
        return false;
      case DispatchOutcome::Kind::task:
        halvane::spawn([body = std::move(outcome.task), responder, command = request.command] {
          body([responder, command](DispatchOutcome result) {
            answer(responder, command, std::move(result));
          });
        });
        return true;
      default:
        answer(responder, request.command, std::move(outcome));
        return true;
    }
  };
}

}  // namespace corvenda

#include "sso_token/token_exchange.h"

#include "shell/https_client.h"
#include "shell/tasks.h"
#include "sso_linux/sign_in_delivery.h"
#include "sso_token/token_reply.h"

namespace corvenda {
namespace {

SignInResult request_token(const std::string& code, const std::string& code_verifier,
                           const std::string& server) {
  std::string body = token_request_body(TokenRequest{code, code_verifier});
  halvane::HttpsClientSettings settings;
  settings.request_timeout = TOKEN_REQUEST_TIMEOUT;
  auto client = halvane::HttpsClient::build(settings);
  if (!client) return SignInResult::error(SIGN_IN_FAILED);
  // Transport errors are not logged: the error kind below is the one line the log gets.
  auto reply = client.value().post_json(server + std::string(TOKEN_PATH), body);
  if (!reply) return SignInResult::error(SIGN_IN_FAILED);
  return token_exchange_result(reply.value().status, reply.value().body);
}

}  // namespace

void spawn_token_exchange(std::shared_ptr<halvane::Window> main_window, std::string code_verifier,
                          std::string server, std::string next, SignInOutcome outcome) {
  halvane::spawn_blocking([main_window = std::move(main_window),
                           code_verifier = std::move(code_verifier), server = std::move(server),
                           next = std::move(next), outcome = std::move(outcome)] {
    exchange_sign_in_code(main_window, code_verifier, server, next, outcome);
  });
}

void exchange_sign_in_code(const std::shared_ptr<halvane::Window>& main_window,
                           const std::string& code_verifier, const std::string& server,
                           const std::string& next, const SignInOutcome& outcome) {
  SignInResult result = SignInResult::error(SIGN_IN_FAILED);
  if (const auto* error = std::get_if<SignInOutcome::Error>(&outcome.value)) {
    result = SignInResult::error(error->kind);
  } else {
    result =
        request_token(std::get<SignInOutcome::Code>(outcome.value).code, code_verifier, server);
  }
  deliver_sign_in_result(main_window, server, next, result);
}

}  // namespace corvenda

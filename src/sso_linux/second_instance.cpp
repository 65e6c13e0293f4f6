#include "sso_linux/second_instance.h"

#include "lib/app_context.h"
#include "lib/lifecycle.h"
#include "sso/deep_link.h"
#include "sso/sign_in_start.h"
#include "sso_token/token_exchange.h"

namespace corvenda {

void on_second_instance(halvane::App& app, std::vector<std::string> args, std::string) {
  std::optional<std::string> link_text = find_deep_link(args);
  if (!link_text) {
    show_main_window(app);
    return;
  }
  // From here on a link that leads nowhere ends silently: a stray or replayed link must not
  // be able to disturb the page.
  std::optional<halvane::Url> link = halvane::parse_url(*link_text);
  if (!link) return;
  std::optional<std::string> state = deep_link_state(*link);
  if (!state) return;
  std::optional<PendingSignIn> entry = take_pending_sign_in(PENDING_SIGN_INS, *state);
  if (!entry) return;
  auto main_window = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main_window) return;
  spawn_token_exchange(std::move(main_window), std::move(entry->code_verifier),
                       std::move(entry->server), std::move(entry->next),
                       sign_in_outcome(*link, entry->state));
}

}  // namespace corvenda

/*
 * Finds the sign-in deep link among a launch's arguments and turns a parsed link into a sign-in
 * outcome, checking its scheme, host and state before reading its error or code.
 */
#include "sso/deep_link.h"

#include "sso/sign_in_result.h"
#include "sso/sign_in_start.h"

namespace corvenda {

std::optional<std::string> find_deep_link(const std::vector<std::string>& argv) {
  // Starts at 1 so the program name in argv[0] is never taken for the link.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].starts_with(DEEP_LINK_PREFIX)) return argv[i];
  }
  return std::nullopt;
}

std::optional<std::string> deep_link_state(const halvane::Url& link) {
  return query_value(link, "state");
}

SignInOutcome sign_in_outcome(const halvane::Url& link, std::string_view state) {
  const SignInOutcome failed{SignInOutcome::Error{std::string(SIGN_IN_FAILED)}};
  // A link without a state also fails here, since an empty optional never equals the expected
  // state.
  if (link.scheme != "corvenda" || link.host != "sso" || query_value(link, "state") != state)
    return failed;
  // An error parameter wins over any code; an error text outside the known kinds is reported as
  // "failed".
  if (auto error = query_value(link, "error")) {
    auto kind = sign_in_error_kind(*error);
    return {SignInOutcome::Error{std::string(kind ? *kind : SIGN_IN_FAILED)}};
  }
  if (auto code = query_value(link, "code"); code && !code->empty())
    return {SignInOutcome::Code{std::move(*code)}};
  // Reached when the code is missing or empty.
  return failed;
}

}  // namespace corvenda

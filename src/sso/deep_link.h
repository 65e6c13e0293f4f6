// The corvenda://sso deep link that a later launch brings: finding it among the launch's
// arguments and reading what it says about the sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/url.h"

namespace corvenda {

inline constexpr std::string_view DEEP_LINK_PREFIX = "corvenda://sso";

// The first argument after the program name that begins with "corvenda://sso" (bytes, case
// included); none when no argument does.
std::optional<std::string> find_deep_link(const std::vector<std::string>& argv);

// The state the link names (decoded), or none: then the link is ignored.
std::optional<std::string> deep_link_state(const halvane::Url& link);

// What the link says: an authorisation code (not empty) or an error kind.
struct SignInOutcome {
  struct Code {
    std::string code;
    bool operator==(const Code&) const = default;
  };
  struct Error {
    std::string kind;
    bool operator==(const Error&) const = default;
  };
  std::variant<Code, Error> value;
  bool operator==(const SignInOutcome&) const = default;
};

// The outcome of a link whose state matched the pending entry's `state`.
SignInOutcome sign_in_outcome(const halvane::Url& link, std::string_view state);

}  // namespace corvenda

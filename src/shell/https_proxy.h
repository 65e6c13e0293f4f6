// Which proxy, if any, a request takes: the conventional environment variables, read by a
// pure function so that every rule is tested without a network.
//
// - An https URL takes HTTPS_PROXY, else ALL_PROXY; an http URL takes HTTP_PROXY, else
//   ALL_PROXY. Each name is looked up in upper case first, then in lower case; an empty value
//   counts as unset. HTTP_PROXY never applies to an https URL: it names the proxy for plain
//   http only, and taking it for https would send a secure request through a proxy the user
//   meant for something else.
// - NO_PROXY (then no_proxy) lists exceptions, separated by commas or white space:
//   "*" (every host), a host name (the host itself and every host under it; a leading "." is
//   the same), an IP address (that address), or an IP network in CIDR form ("10.0.0.0/8",
//   "fd00::/8"). An IPv6 entry may be written in brackets. Host names compare without regard
//   to case and to a trailing ".". A ":port" after an entry is ignored: the exception holds
//   for every port.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// The value of an environment variable, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's environment.
EnvLookup process_env();

// The proxy URL for a request to scheme://host, or none for a direct connection. `host` is
// the URL's serialised host (a bracketed IPv6 address is accepted).
std::optional<std::string> choose_proxy(std::string_view scheme, std::string_view host,
                                        const EnvLookup& env);

// Whether a NO_PROXY list exempts the host.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

}  // namespace halvane

// URLs as the WHATWG URL Standard parses and writes them, for what the shell meets: the
// targets of navigations, its own front end, deep links and form-encoded bodies.
//
// International domain names are mapped by UTS 46 (libidn2, non-transitional); an ASCII
// domain is only lower-cased, so an ASCII label that begins with "xn--" is kept as text and is
// not checked as Punycode. A single label longer than 63 bytes once in ASCII fails to parse.
//
// What is left out, on purpose:
// - Validation errors are not reported: a parse only succeeds or fails.
// - Text encodings other than UTF-8 (a query is always encoded as UTF-8), the setters of the
//   URL API, and blob URL entries (a blob URL's origin comes from the URL in its path).
//
// Input is UTF-8; ill-formed sequences are read as U+FFFD, as a browser's decoder would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane {

struct Url {
  std::string scheme;    // ASCII lower case, without the ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  // Serialised host: a lower-case domain, a dotted-decimal IPv4 address, a bracketed IPv6
  // address, a percent-encoded opaque host, or "" (the empty host of "file:///x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none also when the port is the scheme's default
  std::vector<std::string> path;      // percent-encoded segments; unused with an opaque path
  // The whole path as one text for URLs such as "mailto:a@b" or "about:blank".
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool is_special() const;
  bool has_opaque_path() const { return opaque_path.has_value(); }

  // The URL serialiser, and the getters of the URL API.
  std::string href() const;
  std::string protocol() const;   // "https:"
  std::string host_port() const;  // the API's "host": hostname and, when set, ":port"
  std::string hostname() const;
  std::string port_text() const;  // "" when no port
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"
};

// The basic URL parser. `base` is used for relative input; none when the input cannot be
// parsed (against the base).
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// "http", "https", "ws", "wss", "ftp" and "file".
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A tuple origin (scheme, host, port) or an opaque one. The port is none when it is the
// scheme's default, so "https://h" and "https://h:443" have equal origins.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  // "https://host:port" without a default port; "null" when opaque.
  std::string serialize() const;
};

Origin url_origin(const Url& url);

// Tuple origins compare by value (hosts are canonical, so text equality is value equality).
// An opaque origin equals no other origin: the copies kept here cannot tell whether two
// opaque origins are one, and treating them as different is the safe side.
bool same_origin(const Origin& a, const Origin& b);

// application/x-www-form-urlencoded: name/value pairs in UTF-8.
using FormPairs = std::vector<std::pair<std::string, std::string>>;

// '+' reads as a space; percent-escapes are decoded; ill-formed UTF-8 becomes U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace halvane

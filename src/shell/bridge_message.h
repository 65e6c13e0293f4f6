// The command bridge's wire format between a page's bridge script and the shell: the
// per-process key, the bridge script itself, the per-document seal, the call text, the
// classing of the calling page and the answer that goes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/url.h"

namespace halvane {

// The script message handler that carries calls; pages reach it only through the bridge
// script, which alone knows the key.
inline constexpr std::string_view BRIDGE_HANDLER_NAME = "halvane";

// A call text longer than this is refused before it is read.
inline constexpr std::size_t MAX_CALL_BYTES = 4 * 1024 * 1024;
// Arguments nested deeper than this are refused before they are parsed; the arguments value
// itself is the first level.
inline constexpr std::size_t MAX_ARGS_DEPTH = 128;
// Both the process key and a document's token are this many lower-case hex digits.
inline constexpr std::size_t BRIDGE_SECRET_LENGTH = 32;

// 32 lower-case hex digits from getrandom(2): the process key (once) and each document's token.
std::string new_bridge_key();

// The script injected at document start into the top frame of every web view. It defines
// the frozen `window.__HALVANE__` with `invoke`, `registerCallback`, `unregisterCallback`,
// `deliver` and `seal`, and keeps the key and the document's token in its closure. Every
// built-in it uses is taken before any page script runs.
std::string bridge_script(std::string_view key);

// The body of the function that the shell runs in a web view's page each time a document has
// been committed there, with the arguments `token` and `serial` (texts): it hands the
// document its token, or leaves it for the bridge script when that has not run yet.
std::string_view seal_script();

// One call as the bridge script sends it: the key, the calling document's token, then the
// JSON array [page URL, command, arguments].
struct BridgeCall {
  std::string token;     // the document's token, as the shell handed it to that document
  std::string page_url;  // the calling document's URL, read by its bridge script
  std::string command;
  nlohmann::json args;  // as the page gave it; an empty object when it gave none (or null)
};

// The refusal of a call text longer than MAX_CALL_BYTES.
std::string call_too_long();

// Reads a call text. In this order: a text over MAX_CALL_BYTES is refused unread; one without
// the key is "not a call of the command bridge" before anything of it is parsed; arguments
// nested deeper than MAX_ARGS_DEPTH are refused before the parser sees them. `text` is
// rewritten in place: a lone UTF-16 surrogate escape in a string (as JSON.stringify writes it)
// becomes U+FFFD, so that such a string reaches the command like any other.
Result<BridgeCall> parse_bridge_call(std::span<char> text, std::string_view key);

// Whether a page URL is on the origin of the front-end URL (a blob URL counts by the origin
// of the URL inside it). No front-end URL, or an opaque origin on either side: false.
bool is_local_page(std::string_view page_url, const std::optional<std::string>& frontend_url);
// The same against an origin parsed once.
bool is_local_page(std::string_view page_url, const std::optional<Origin>& frontend_origin);
std::optional<Origin> frontend_origin(const std::optional<std::string>& frontend_url);

// An answer as it goes back to the page: the reply as compact JSON, or an error text.
struct BridgeAnswer {
  bool ok = false;
  std::string text;

  friend bool operator==(const BridgeAnswer&, const BridgeAnswer&) = default;
};

// A reply that the JSON writer cannot write (text that is not UTF-8) becomes an error
// answer with the writer's own text.
BridgeAnswer reply_answer(const nlohmann::ordered_json& value);
BridgeAnswer error_answer(std::string text);

// The text that carries an answer to the bridge script as a value: JSON for a reply, "!" and
// the error text for an error (no JSON text begins with "!"). An error goes this way when a C
// string cannot carry it (it holds a NUL), so that every byte of it reaches the page.
std::string answer_wire_text(const BridgeAnswer& answer);

}  // namespace halvane

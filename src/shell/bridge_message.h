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

#include "shell/bridge_wire.h"
#include "shell/result.h"
#include "shell/url.h"

namespace halvane {

// A reply whose JSON text would be longer than this is refused as a whole: the page gets an
// error, and the shell never holds more of it than this.
inline constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024 * 1024;
// Arguments nested deeper than this are refused before they are parsed; the arguments value
// itself is the first level.
inline constexpr std::size_t MAX_ARGS_DEPTH = 128;
// Both the process key and a document's token are this many lower-case hex digits.
inline constexpr std::size_t BRIDGE_SECRET_LENGTH = 32;
// A call text begins with the key and then the calling document's token.
inline constexpr std::size_t CALL_HEAD_LENGTH = 2 * BRIDGE_SECRET_LENGTH;

// 32 lower-case hex digits from getrandom(2): the process key (once) and each document's token.
std::string new_bridge_key();

// The script injected at document start into the top frame of every web view. It hands the
// page extension's port its `seal`, `deliver` and `end`, and the frozen object with `invoke`,
// `registerCallback` and `unregisterCallback` that the extension's `window.__HALVANE__` shows,
// and keeps the key and the document's token in its closure. Every built-in it uses was taken from
// the window object before any script could reach it (BRIDGE_BUILTINS), even for a window object
// the engine kept from a new window's initial empty document; the key and the token pass through
// none of them.
std::string bridge_script(std::string_view key);

// One call as the bridge script sends it: the key, the calling document's token, then the
// JSON array [page URL, command, arguments].
struct BridgeCall {
  std::string token;     // the document's token, as the shell handed it to that document
  std::string page_url;  // the calling document's URL, read by its bridge script
  std::string command;
  nlohmann::json args;  // as the page gave it; an empty object when it gave none (or null)
};

// The calling document's token from the head of a call text (its first CALL_HEAD_LENGTH
// bytes, or all of a shorter text), when the head begins with the key; the bridge decides who
// calls from this alone, before anything else of the text is read.
std::optional<std::string_view> call_token(std::string_view head, std::string_view key);

// Reads a call text. In this order: a text over MAX_CALL_BYTES is refused unread; one without
// the key is "not a call of the command bridge" before anything of it is parsed; arguments
// nested deeper than MAX_ARGS_DEPTH are refused before the parser sees them. The text is read
// where it lies; a lone UTF-16 surrogate escape in a string (as JSON.stringify writes it) reads
// as U+FFFD, so that such a string reaches the command like any other.
Result<BridgeCall> parse_bridge_call(std::string_view text, std::string_view key);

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

// The refusal of a reply longer than MAX_REPLY_BYTES.
std::string reply_too_long();

// The reply written straight into its JSON text, at most MAX_REPLY_BYTES of it. A reply that
// the JSON writer cannot write (text that is not UTF-8) becomes an error answer with the
// writer's own text; one over the cap becomes reply_too_long().
BridgeAnswer reply_answer(const nlohmann::ordered_json& value);
// Bytes as a JSON array of numbers ("[0,255,...]"), measured before anything is written.
BridgeAnswer byte_array_answer(std::span<const std::uint8_t> bytes);
// The page reads an error as UTF-8 and would get nothing of one with a stray byte (a file name
// quoted in it, say): such bytes become U+FFFD.
BridgeAnswer error_answer(std::string text);

}  // namespace halvane

// What the page extension and the shell say to each other for the command bridge. A page's
// calls and their answers, the documents' tokens and the events all travel as WebKit user
// messages of GVariant data between the extension in the web process and the web view, so
// that the shell itself never holds a JavaScript value (and never starts a JavaScript engine
// of its own for them). Header only: the extension links nothing of the shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane {

// A call from the page's bridge script: the call text ("ay", UTF-8). Answered by BRIDGE_ANSWER.
inline constexpr std::string_view BRIDGE_CALL = "halvane:call";
// "(bay)": true and the reply's JSON text (or NOT_ALLOWED_WIRE_TEXT), or false and the error
// text, every byte of it.
inline constexpr std::string_view BRIDGE_ANSWER = "halvane:answer";
// To the page, at each committed document: "(ss)", its token and serial number.
inline constexpr std::string_view BRIDGE_SEAL = "halvane:seal";
// From the page, when a top document's bridge script has attached and no token waited for it:
// "s", the serial number of the last token the page was sent ("" for none).
inline constexpr std::string_view BRIDGE_ATTACHED = "halvane:attached";
// To the page, for its listeners: "(ssays)", the document's serial number, the event, the
// payload's JSON text and the listeners as a JSON array.
inline constexpr std::string_view BRIDGE_DELIVER = "halvane:deliver";

// The global through which the bridge script reaches the extension in the top frame: `send`
// (text, resolve, reject) and `attach` (seal, deliver, end, bridge), the latter once per
// document, and `builtins`, what BRIDGE_BUILTINS took. The extension defines `__HALVANE__`
// beside it, which shows the `bridge` the document's bridge script attached.
inline constexpr std::string_view BRIDGE_PORT = "__HALVANE_PORT__";

// Every built-in the bridge script uses, taken by the extension from the top frame's window
// object as soon as the engine has made it, before any script can reach it. The engine keeps a
// new window's initial empty document's window object, which its opener can change, for the
// window's first page of the same origin; that page's bridge script takes these, never the
// globals.
inline constexpr std::string_view BRIDGE_BUILTINS =
    "Object.freeze({ __proto__: null, Promise: Promise, String: String, Error: Error,"
    " TypeError: TypeError, stringify: JSON.stringify, parse: JSON.parse,"
    " freeze: Object.freeze })";

// A call text longer than this is refused before it is read: by the extension before it is
// sent, by the shell again.
inline constexpr std::size_t MAX_CALL_BYTES = 4 * 1024 * 1024;

inline std::string call_too_long() {
  return "the call is longer than " + std::to_string(MAX_CALL_BYTES) + " bytes";
}

// What one page may have sent and not yet had answered, in calls and in bytes of their texts:
// a page that starts calls without end would otherwise have the shell hold them all at once.
inline constexpr std::size_t MAX_CALLS_UNDER_WAY = 1024;
inline constexpr std::size_t MAX_CALL_BYTES_UNDER_WAY = 64 * 1024 * 1024;

inline std::string too_many_calls() {
  return "too many calls under way in this page (at most " + std::to_string(MAX_CALLS_UNDER_WAY) +
         ")";
}

inline std::string calls_too_large() {
  return "the calls under way in this page would hold more than " +
         std::to_string(MAX_CALL_BYTES_UNDER_WAY) + " bytes";
}

inline constexpr std::string_view NOT_A_CALL = "not a call of the command bridge";

// What a call of a document that is no longer shown is rejected with: by the shell, for a
// token it has retired, and by the extension, for every call not yet settled when the next
// document comes.
inline constexpr std::string_view DOCUMENT_GONE = "the calling document is no longer shown";

// The answer to a call the shell refused without reading it (its page is not the front end's):
// the bridge script rejects the call with "Command NAME not allowed by ACL", NAME being the
// command it sent, which the shell never had to read.
inline constexpr std::string_view NOT_ALLOWED_WIRE_TEXT = "?";

}  // namespace halvane

#include "shell/bridge_message.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

#include "shell/url.h"
#include "shell/utf8.h"

namespace halvane {

namespace {

// Every built-in the script uses comes from the port, which took it from this window object
// when the engine made it, before any script could reach it (BRIDGE_BUILTINS); a method is
// never looked up again on a prototype or a global, and no promise is chained with `then`,
// which would look up the promise's constructor. A page that replaces String, JSON, Promise,
// Function.prototype.call/apply/bind, Object.defineProperty or the extension's port changes
// nothing here, and neither does an opener that changed them on its new window's initial empty
// document, whose window object the engine keeps for that window's first page of the same
// origin. `location` and its `href` cannot be replaced at all. The key is joined to the call
// text with `+` on strings only, so no page code ever sees it. The script defines no global:
// the extension made `__HALVANE__` before any script could reach the window object, and it
// shows the object this script attaches.
constexpr std::string_view BRIDGE_SCRIPT_BODY = R"JS(
  var port = window.__HALVANE_PORT__;
  if (!port) return;
  var post = port.send, attach = port.attach, own = port.builtins;
  var NativePromise = own.Promise, NativeString = own.String, NativeError = own.Error,
      NativeTypeError = own.TypeError;
  var stringify = own.stringify, parse = own.parse;
  var freeze = own.freeze;
  var loc = location;
  var MAX_CALLBACKS = 4096;

  // The document's token and serial number, handed over by the shell once the document has
  // been committed; calls made before wait for it, in order. Once the document has gone, its
  // calls are rejected with the extension's text.
  var token = null, serial = null, gone = null;
  var waiting = { __proto__: null }, waitingEnd = 0, waitingStart = 0;
  var callbacks = { __proto__: null }, callbackCount = 0, nextCallback = 1;
  var lastHref = null, hrefText = '';

  // The extension answers with the reply's JSON text, or "?" for a call the shell refused
  // unread, whose refusal names the command as it was sent (in the access rules' words,
  // shell/access_rules.cpp), or rejects with the error text.
  function send(message, name, resolve, reject) {
    post(key + token + message, function (text) {
      try {
        if (text === '?') throw 'Command ' + name + ' not allowed by ACL';
        resolve(parse(text));
      } catch (e) {
        reject(e);
      }
    }, reject);
  }
  // What the executor throws (the TypeError of JSON.stringify, say) rejects the promise.
  function invoke(command, args) {
    return new NativePromise(function (resolve, reject) {
      var argsText = stringify(args);
      if (argsText === undefined) argsText = 'null';
      var href = loc.href;
      if (href !== lastHref) {
        lastHref = href;
        hrefText = stringify(href);
      }
      var name = NativeString(command);
      var message = '[' + hrefText + ',' + stringify(name) + ',' + argsText + ']';
      if (gone !== null) reject(gone);
      else if (token !== null) send(message, name, resolve, reject);
      else waiting[waitingEnd++] = [message, name, resolve, reject];
    });
  }
  function seal(newToken, newSerial) {
    if (gone !== null || typeof newToken !== 'string' || typeof newSerial !== 'string') return;
    token = newToken;
    serial = newSerial;
    while (waitingStart < waitingEnd) {
      var call = waiting[waitingStart];
      delete waiting[waitingStart++];
      send(call[0], call[1], call[2], call[3]);
    }
  }
  // The extension's word that the next document has come: the calls still waiting for the
  // token would otherwise never settle.
  function end(text) {
    gone = NativeString(text);
    while (waitingStart < waitingEnd) {
      var call = waiting[waitingStart];
      delete waiting[waitingStart++];
      call[3](gone);
    }
  }
  function registerCallback(callback) {
    if (typeof callback !== 'function')
      throw new NativeTypeError('registerCallback needs a function');
    if (callbackCount >= MAX_CALLBACKS)
      throw new NativeError('too many registered callbacks (at most ' + MAX_CALLBACKS + ')');
    var id = nextCallback++;
    callbacks[id] = callback;
    callbackCount++;
    return id;
  }
  function unregisterCallback(id) {
    if (!(id in callbacks)) return;
    delete callbacks[id];
    callbackCount--;
  }
  // Events from the shell: `listeners` is a JSON array of listener and callback ids in pairs.
  // Each callback gets a message of its own; one that throws does not keep the others from
  // theirs. A message meant for an earlier document of this view is dropped.
  function deliver(pageSerial, event, payload, listeners) {
    if (pageSerial !== serial) return;
    listeners = parse(listeners);
    var failed = false, failure;
    for (var i = 0; i + 1 < listeners.length; i += 2) {
      var callback = callbacks[listeners[i + 1]];
      if (typeof callback !== 'function') continue;
      try {
        callback({ event: event, id: listeners[i], payload: parse(payload) });
      } catch (e) {
        if (!failed) failure = e;
        failed = true;
      }
    }
    if (failed) throw failure;
  }
  // Only the first attach of a document counts, and this script runs before any page script
  // of the document.
  attach(seal, deliver, end, freeze({ invoke: invoke, registerCallback: registerCallback,
                                      unregisterCallback: unregisterCallback }));
})();
)JS";

// Compares without stopping at the first difference, so timing tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `i` (the backslash), or -1.
long escaped_unit(std::span<const char> text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Collects a reply's JSON text as the JSON writer writes it, up to a cap; one byte more and
// the writing ends with ReplyTooLong, so no more than the cap is ever held.
struct ReplyTooLong {};

class CappedText : public std::streambuf {
 public:
  CappedText(std::string& text, std::size_t cap) : text_(text), cap_(cap) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (text_.size() + static_cast<std::size_t>(n) > cap_) throw ReplyTooLong{};
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string& text_;
  std::size_t cap_;
};

enum class Scan { ok, too_deep, lone_surrogates };

// One pass over a JSON text before the parser sees it: finds the deepest nesting outside
// strings and the lone surrogate escapes (as JSON.stringify writes them), which it turns into
// "\ufffd" at the same place in `rewrite` when given one (a copy of `text`). What is not JSON
// is left for the parser to refuse.
Scan scan_json(std::string_view text, std::size_t max_depth, char* rewrite = nullptr) {
  std::size_t depth = 0;
  bool in_string = false, lone = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '[' || c == '{') {
        if (++depth > max_depth) return Scan::too_deep;
      } else if (c == ']' || c == '}') {
        if (depth > 0) --depth;
      } else if (c == '"') {
        in_string = true;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const long unit = escaped_unit(text, i);
      if (unit < 0) {
        ++i;  // a two-character escape (or a broken one, for the parser)
        continue;
      }
      const bool high = unit >= 0xD800 && unit <= 0xDBFF;
      const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (high) {
        const long next = escaped_unit(text, i + 6);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 11;  // a proper pair
          continue;
        }
      }
      if (high || low) {
        lone = true;
        static constexpr std::string_view replacement = "\\ufffd";
        if (rewrite) std::copy(replacement.begin(), replacement.end(), rewrite + i);
      }
      i += 5;
    }
  }
  return lone ? Scan::lone_surrogates : Scan::ok;
}

}  // namespace

std::string bridge_script(std::string_view key) {
  // The key is hex digits; the JSON writer quotes it as a JavaScript string.
  return "(function () {\n  'use strict';\n  var key = " + nlohmann::json(key).dump() + ";" +
         std::string(BRIDGE_SCRIPT_BODY);
}

std::optional<std::string_view> call_token(std::string_view head, std::string_view key) {
  if (head.size() < CALL_HEAD_LENGTH || !same_key(head.substr(0, BRIDGE_SECRET_LENGTH), key))
    return std::nullopt;
  return head.substr(BRIDGE_SECRET_LENGTH, BRIDGE_SECRET_LENGTH);
}

Result<BridgeCall> parse_bridge_call(std::string_view text, std::string_view key) {
  if (text.size() > MAX_CALL_BYTES) return Error{call_too_long()};
  const Error malformed{std::string(NOT_A_CALL)};
  auto token = call_token(text, key);
  if (!token) return malformed;
  std::string_view body = text.substr(CALL_HEAD_LENGTH);
  // The call is an array around the arguments: one level more than theirs.
  const Scan scan = scan_json(body, MAX_ARGS_DEPTH + 1);
  if (scan == Scan::too_deep)
    return Error{"the call's arguments are nested deeper than " + std::to_string(MAX_ARGS_DEPTH) +
                 " levels"};
  // Read where it lies; copied only in the rare call that holds a lone surrogate.
  std::string rewritten;
  if (scan == Scan::lone_surrogates) {
    rewritten.assign(body);
    scan_json(body, MAX_ARGS_DEPTH + 1, rewritten.data());
    body = rewritten;
  }
  nlohmann::json parts = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parts.is_discarded() || !parts.is_array() || parts.size() != 3 || !parts[0].is_string() ||
      !parts[1].is_string())
    return malformed;

  BridgeCall call{std::string(*token), std::move(parts[0].get_ref<std::string&>()),
                  std::move(parts[1].get_ref<std::string&>()), nlohmann::json::object()};
  if (!parts[2].is_null()) call.args = std::move(parts[2]);
  return call;
}

std::optional<Origin> frontend_origin(const std::optional<std::string>& frontend_url) {
  if (!frontend_url) return std::nullopt;
  auto url = parse_url(*frontend_url);
  if (!url) return std::nullopt;
  return url_origin(*url);
}

bool is_local_page(std::string_view page_url, const std::optional<Origin>& frontend) {
  if (!frontend) return false;
  auto page = parse_url(page_url);
  return page && same_origin(url_origin(*page), *frontend);
}

bool is_local_page(std::string_view page_url, const std::optional<std::string>& frontend_url) {
  return is_local_page(page_url, frontend_origin(frontend_url));
}

std::string reply_too_long() {
  return "the reply is longer than " + std::to_string(MAX_REPLY_BYTES) + " bytes";
}

BridgeAnswer reply_answer(const nlohmann::ordered_json& value) {
  std::string text;
  CappedText buffer(text, MAX_REPLY_BYTES);
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit);  // the cap's exception leaves the writer at once
  try {
    out << value;
  } catch (const ReplyTooLong&) {
    return {false, reply_too_long()};
  } catch (const nlohmann::json::exception& e) {
    return {false, e.what()};
  }
  return {true, std::move(text)};
}

BridgeAnswer byte_array_answer(std::span<const std::uint8_t> bytes) {
  std::size_t length = 2 + (bytes.empty() ? 0 : bytes.size() - 1);  // brackets and commas
  for (std::uint8_t b : bytes) length += b >= 100 ? 3 : b >= 10 ? 2 : 1;
  if (length > MAX_REPLY_BYTES) return {false, reply_too_long()};
  std::string text(length, ',');
  char* out = text.data();
  *out++ = '[';
  for (std::uint8_t b : bytes) {
    if (b >= 100) *out++ = static_cast<char>('0' + b / 100);
    if (b >= 10) *out++ = static_cast<char>('0' + b / 10 % 10);
    *out++ = static_cast<char>('0' + b % 10);
    ++out;  // the comma, already there
  }
  text.back() = ']';
  return {true, std::move(text)};
}

BridgeAnswer error_answer(std::string text) {
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
  return {false, std::move(text)};
}

}  // namespace halvane

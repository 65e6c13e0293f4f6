#include "shell/bridge_message.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "shell/panic.h"
#include "shell/url.h"

namespace halvane {

std::string new_bridge_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      panic(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

namespace {

// Everything the script uses later is taken at document start, before any page script runs,
// so a page cannot reach the key by replacing a built-in. `location` cannot be replaced.
constexpr std::string_view BRIDGE_SCRIPT_BODY = R"JS(
  var handler = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.halvane;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse;
  var NativePromise = Promise, NativeError = Error, NativeString = String;
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var page = Array.prototype.join.call(words, '-');
  var callbacks = new Map();
  var nextCallback = 1;

  function invoke(command, args) {
    var message;
    try {
      // The key is joined to the text after serialising, so that no toJSON of the page's
      // ever sees an object that holds it.
      var body = stringify({ cmd: NativeString(command), args: args, url: location.href,
                             page: page });
      message = '{"key":' + stringify(key) + ',' + body.slice(1);
    } catch (e) {
      return NativePromise.reject(e);
    }
    return new NativePromise(function (resolve, reject) {
      post(message).then(function (text) {
        // Only a call that nobody answered comes back without a text.
        if (typeof text === 'string') resolve(parse(text));
        else reject('the call was not answered');
      }, function (error) {
        reject(error instanceof NativeError ? error.message : error);
      });
    });
  }
  function registerCallback(callback) {
    if (typeof callback !== 'function') throw new TypeError('registerCallback needs a function');
    var id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  // Events from the shell; a message meant for an earlier document of this view is dropped.
  function deliver(pageId, id, text) {
    if (pageId !== page) return;
    var callback = callbacks.get(id);
    if (callback) callback(parse(text));
  }
  Object.defineProperty(window, '__HALVANE__', {
    value: Object.freeze({ invoke: invoke, registerCallback: registerCallback,
                           unregisterCallback: unregisterCallback, deliver: deliver }),
    writable: false, enumerable: false, configurable: false });
})();
)JS";

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Compares without stopping at the first difference, so timing tells nothing of the key.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string bridge_script(std::string_view key) {
  // The key is hex digits; the JSON writer quotes it as a JavaScript string.
  return "(function () {\n  'use strict';\n  var key = " + nlohmann::json(key).dump() + ";" +
         std::string(BRIDGE_SCRIPT_BODY);
}

Result<BridgeCall> parse_bridge_call(std::string_view text, std::string_view key) {
  const Error malformed{"not a call of the command bridge"};
  nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return malformed;
  auto sent_key = string_member(envelope, "key");
  if (!sent_key || !same_key(*sent_key, key)) return malformed;
  auto command = string_member(envelope, "cmd");
  auto url = string_member(envelope, "url");
  auto page = string_member(envelope, "page");
  if (!command || !url || !page) return malformed;

  BridgeCall call{*command, nlohmann::json::object(), *url, *page};
  if (auto args = envelope.find("args"); args != envelope.end() && !args->is_null())
    call.args = std::move(*args);
  return call;
}

bool is_local_page(std::string_view page_url, const std::optional<std::string>& frontend_url) {
  if (!frontend_url) return false;
  auto page = parse_url(page_url);
  auto frontend = parse_url(*frontend_url);
  if (!page || !frontend) return false;
  return same_origin(url_origin(*page), url_origin(*frontend));
}

BridgeAnswer reply_answer(const nlohmann::ordered_json& value) {
  try {
    return {true, value.dump()};
  } catch (const nlohmann::json::exception& e) {
    return {false, e.what()};
  }
}

BridgeAnswer error_answer(std::string text) { return {false, std::move(text)}; }

}  // namespace halvane

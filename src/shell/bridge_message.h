// The command bridge's wire format between a page's bridge script and the shell: the
// per-process key, the bridge script itself, the call envelope, the classing of the calling
// page and the answer that goes back.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace halvane {

// The script message handler that carries calls; pages reach it only through the bridge
// script, which alone knows the key.
inline constexpr std::string_view BRIDGE_HANDLER_NAME = "halvane";

// 32 lower-case hex digits from getrandom(2). Called once per process.
std::string new_bridge_key();

// The script injected at document start into the top frame of every web view: it defines
// the frozen `window.__HALVANE__` with `invoke`, `registerCallback`, `unregisterCallback`
// and `deliver`, and keeps the key in its closure.
std::string bridge_script(std::string_view key);

// One call as the bridge script sends it.
struct BridgeCall {
  std::string command;
  nlohmann::json args;   // as the page gave it; an empty object when it gave none (or null)
  std::string page_url;  // the calling document's URL, read by its bridge script
  std::string page_id;   // chosen at random by the calling document's bridge script
};

// Reads the envelope that the bridge script posts. An error when it is not one, or when its
// key is not `key` (a frame or a page script that posted on its own).
Result<BridgeCall> parse_bridge_call(std::string_view text, std::string_view key);

// Whether a page URL is on the origin of the front-end URL (a blob URL counts by the origin
// of the URL inside it). No front-end URL, or an opaque origin on either side: false.
bool is_local_page(std::string_view page_url, const std::optional<std::string>& frontend_url);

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

}  // namespace halvane

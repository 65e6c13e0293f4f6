// Fuzz target for the command bridge's reading of a call and the dispatcher's argument
// decoding (not part of CI; see run.sh). The first byte chooses whether the key and a token
// are put in front of the rest (the bridge script's calls) or not (a frame posting on its
// own), and which command the arguments go to. Checks: no crash or undefined behaviour; a
// call that is read holds the token it was sent with, which its head alone gives, and
// arguments within the depth bound; every answer can be written as JSON; bytes written as a
// reply read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.h"
#include "shell/bridge_message.h"
#include "shell/command_args.h"
#include "shell/events.h"

namespace {

constexpr std::string_view KEY = "0123456789abcdef0123456789abcdef";
constexpr std::string_view TOKEN = "fedcba9876543210fedcba9876543210";

// The commands of the dispatcher, and names near them.
constexpr const char* COMMANDS[] = {
    "ping",
    "app_info",
    "crypto_status",
    "desktop_runtime_config",
    "push_live",
    "push_token",
    "push_take",
    "titlebar_page",
    "titlebar_room",
    "titlebar_zones",
    "download_reveal",
    "notify_show",
    "Ping",
    "ping ",
    "",
    "plugin:app|version",
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The nesting of a JSON value, counted without recursion.
std::size_t depth_of(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *value) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void must_write(const nlohmann::ordered_json& value) {
  if (!halvane::reply_answer(value).ok) fail("an answer cannot be written as JSON");
}

template <class Decode>
void decode_each(const nlohmann::json& args, std::string_view command, Decode decode) {
  for (const char* key : {"a", "nonce", "rgba", "paths", "target", "label"}) {
    auto required = halvane::argument(args, command, key, decode);
    if (!required && required.error().empty()) fail("an argument error without a text");
    (void)halvane::optional_argument(args, command, key, decode);
  }
}

void decode_arguments(const nlohmann::json& args, std::string_view command) {
  decode_each(args, command, halvane::as_string);
  decode_each(args, command, halvane::as_bool);
  decode_each(args, command, halvane::as_u8);
  decode_each(args, command, halvane::as_u16);
  decode_each(args, command, halvane::as_u32);
  decode_each(args, command, halvane::as_u64);
  decode_each(args, command, halvane::as_f64);
  decode_each(args, command, halvane::as_strings);
  decode_each(args, command, halvane::as_bytes);
  decode_each(args, command, halvane::as_event_target);
  (void)halvane::describe_json(args);
}

const corvenda::DispatchEnv& dispatch_env() {
  static const corvenda::DispatchEnv env = [] {
    corvenda::DispatchEnv e;
    e.bundle_id = "app.example.fuzz";
    e.read_env = [](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HALVANE_BACKEND") return std::string("https://b.example/");
      return std::nullopt;
    };
    return e;
  }();
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text =
      (choice & 1) ? std::string(KEY) + std::string(TOKEN) + std::string(rest) : std::string(rest);

  // The pixels of an image as a reply: read back, the same bytes.
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const halvane::BridgeAnswer pixels = halvane::byte_array_answer(bytes);
  if (!pixels.ok || nlohmann::json::parse(pixels.text) != nlohmann::json(bytes))
    fail("bytes written as a reply read back otherwise");

  const auto token =
      halvane::call_token(std::string_view(text).substr(0, halvane::CALL_HEAD_LENGTH), KEY);
  auto call = halvane::parse_bridge_call(text, KEY);
  if (!call) {
    if (call.error().empty()) fail("a refusal without a text");
    return 0;
  }
  if (!token || *token != TOKEN || call.value().token != TOKEN)
    fail("a call read with another token");
  if (depth_of(call.value().args) > halvane::MAX_ARGS_DEPTH) fail("arguments over the bound");

  const nlohmann::json& args = call.value().args;
  decode_arguments(args, call.value().command);
  must_write(nlohmann::ordered_json(args));

  halvane::EventRegistry events;
  (void)events.listen("e", halvane::EventTarget{}, "main", "1", 1);
  for (const auto& delivery : events.emit("e", halvane::EventTarget{}, args))
    if (!delivery.payload) fail("a delivery without its payload");

  const std::size_t pick = (choice >> 1) % std::size(COMMANDS);
  const std::string command = (choice & 0x80) ? call.value().command : COMMANDS[pick];
  corvenda::DispatchOutcome outcome = corvenda::invoke_handler(
      corvenda::CommandCall{command, args, (choice & 0x40) ? "main" : "tab-1"}, dispatch_env());
  if (outcome.kind == corvenda::DispatchOutcome::Kind::reply) must_write(outcome.reply);
  if (outcome.kind == corvenda::DispatchOutcome::Kind::rejected && outcome.error.empty())
    fail("a rejection without a text");
  return 0;
}

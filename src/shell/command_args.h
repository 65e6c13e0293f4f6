// Decoding a command's arguments from the page's JSON object, with the texts the page sees for
// every command of the shell: "invalid args `{key}` for command `{name}`: ...".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace halvane {

// What a value reader says when a value does not fit: "invalid type: integer `5`, expected a
// string" and the like.
std::string describe_json(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// Value readers. Each returns the decoded value or the reader's description of the mismatch.
Result<std::string> as_string(const nlohmann::json& v);
Result<bool> as_bool(const nlohmann::json& v);
Result<std::uint8_t> as_u8(const nlohmann::json& v);
Result<std::uint16_t> as_u16(const nlohmann::json& v);
Result<std::uint32_t> as_u32(const nlohmann::json& v);
Result<std::uint64_t> as_u64(const nlohmann::json& v);
Result<double> as_f64(const nlohmann::json& v);
Result<std::vector<std::string>> as_strings(const nlohmann::json& v);
Result<std::vector<std::uint8_t>> as_bytes(const nlohmann::json& v);

// The prefix of every argument error of one command's key.
std::string invalid_args_lead(std::string_view key, std::string_view command);

// Looks `key` up in `args` and decodes it; the error is the page's whole text. A missing key
// is an error; so is `args` being anything but an object.
template <class Decode>
auto argument(const nlohmann::json& args, std::string_view command, std::string_view key,
              Decode decode) -> decltype(decode(nlohmann::json())) {
  const nlohmann::json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (!value)
    return Error{invalid_args_lead(key, command) + "command " + std::string(command) +
                 " missing required key " + std::string(key)};
  auto decoded = decode(*value);
  if (!decoded) return Error{invalid_args_lead(key, command) + decoded.error()};
  return decoded;
}

// As argument(), for a key that may be absent or null: none then.
template <class Decode>
auto optional_argument(const nlohmann::json& args, std::string_view command, std::string_view key,
                       Decode decode)
    -> Result<std::optional<std::decay_t<decltype(decode(nlohmann::json()).value())>>> {
  using T = std::decay_t<decltype(decode(nlohmann::json()).value())>;
  if (!args.is_object()) return std::optional<T>();
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto decoded = decode(*it);
  if (!decoded) return Error{invalid_args_lead(key, command) + decoded.error()};
  return std::optional<T>(std::move(decoded.value()));
}

}  // namespace halvane

#include "shell/command_args.h"

#include <limits>

namespace halvane {

using Json = nlohmann::json;

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string invalid_args_lead(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return Error{invalid_type(v, "a string")};
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return Error{invalid_type(v, "a boolean")};
  return v.get<bool>();
}

namespace {

// An integer of at most `max`; a negative or too large integer is a wrong value, anything
// else a wrong type.
Result<std::uint64_t> as_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  if (v.is_number_integer())
    return Error{"invalid value: integer `" + v.dump() + "`, expected " + std::string(name)};
  return Error{invalid_type(v, name)};
}

template <class T>
Result<T> narrow(Result<std::uint64_t> wide) {
  if (!wide) return Error{wide.error()};
  return static_cast<T>(wide.value());
}

}  // namespace

Result<std::uint8_t> as_u8(const Json& v) {
  return narrow<std::uint8_t>(as_unsigned(v, 255, "u8"));
}

Result<std::uint16_t> as_u16(const Json& v) {
  return narrow<std::uint16_t>(as_unsigned(v, 65535, "u16"));
}

Result<std::uint32_t> as_u32(const Json& v) {
  return narrow<std::uint32_t>(as_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

Result<std::uint64_t> as_u64(const Json& v) {
  return as_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<double> as_f64(const Json& v) {
  if (!v.is_number()) return Error{invalid_type(v, "f64")};
  return v.get<double>();
}

Result<std::vector<std::string>> as_strings(const Json& v) {
  if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto text = as_string(item);
    if (!text) return Error{text.error()};
    out.push_back(std::move(text.value()));
  }
  return out;
}

Result<std::vector<std::uint8_t>> as_bytes(const Json& v) {
  if (!v.is_array()) return Error{invalid_type(v, "a sequence")};
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    auto byte = as_u8(item);
    if (!byte) return Error{byte.error()};
    out.push_back(byte.value());
  }
  return out;
}

}  // namespace halvane

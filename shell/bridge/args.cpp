/*
 * Turns JSON arguments of a bridge command into C++ values and words the rejection when that
 * fails. The decoders know only the value and throw DecodeError; Args::required looks the key up,
 * runs a decoder and wraps its message with the command and key. A byte argument of 300 thus ends
 * in "invalid value: integer `300`, expected u8" after the command and key.
 */
#include "shell/bridge/args.h"

#include <cmath>

namespace kivo::bridge {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // dump() adds the quotes and escapes, so the text appears as a JSON literal.
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string decode_string(const Json& value) {
  if (!value.is_string())
    throw DecodeError("invalid type: " + describe_json(value) + ", expected a string");
  return value.get<std::string>();
}

std::optional<std::string> decode_optional_string(const Json& value) {
  // An explicit null becomes an empty optional; an absent key never gets here, since required()
  // rejects it first.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw DecodeError("invalid type: " + describe_json(value) + ", expected a string or null");
  }
  return value.get<std::string>();
}

std::uint8_t decode_byte(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // Checked before the cast, which would turn 256 into 0.
    if (n > 255)
      throw DecodeError("invalid value: integer `" + std::to_string(n) + "`, expected u8");
    return static_cast<std::uint8_t>(n);
  }
  // is_number_integer() also holds for unsigned numbers, so this must follow the unsigned branch.
  // Parsed negatives such as -1 land here, while 3.0 is a float and gets the type error below.
  if (value.is_number_integer()) {
    throw DecodeError("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
                      "`, expected u8");
  }
  throw DecodeError("invalid type: " + describe_json(value) + ", expected u8");
}

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object count as having no keys. The returned pointer leads into the
  // caller's JSON, which must outlive this Args.
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &*it;
}

std::string Args::missing_key(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

std::string Args::invalid_args(std::string_view key, std::string_view decoder_message) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
         "`: " + std::string(decoder_message);
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string command_not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace kivo::bridge

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge/errors.h"
#include "shell/bridge/json.h"

namespace kivo::bridge {

// Decoders of single JSON values; they throw DecodeError with the decoder's message.
std::string decode_string(const Json& value);
std::optional<std::string> decode_optional_string(const Json& value);
std::uint8_t decode_byte(const Json& value);
// How a value is named in decoder messages, e.g. "integer `5`" or "map".
std::string describe_json(const Json& value);

// The arguments object of one command call. Every accessor turns a missing key or a decoding
// failure into the bridge's rejection text for this command.
class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  template <typename Decoder>
  auto required(std::string_view key, Decoder&& decode) const -> decltype(decode(Json())) {
    const Json* value = find(key);
    if (value == nullptr) throw CommandError(missing_key(key));
    try {
      return decode(*value);
    } catch (const DecodeError& e) {
      throw CommandError(invalid_args(key, e.message()));
    }
  }

  std::string required_string(std::string_view key) const { return required(key, decode_string); }

  std::string_view command() const { return command_; }

  std::string missing_key(std::string_view key) const;
  std::string invalid_args(std::string_view key, std::string_view decoder_message) const;

 private:
  const Json* find(std::string_view key) const;

  std::string_view command_;
  const Json& object_;
};

std::string command_not_found(std::string_view name);
std::string command_not_allowed(std::string_view name);

}  // namespace kivo::bridge

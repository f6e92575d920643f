#pragma once

#include <stdexcept>
#include <string>

namespace kivo::updater {

// Any failure of a check or an installation; the message becomes the operation's rejection text.
class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kivo::updater

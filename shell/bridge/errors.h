#pragma once

#include <exception>
#include <string>
#include <utility>

namespace kivo::bridge {

// Ends a command with a rejection; the page receives `message` as the rejection string.
class CommandError : public std::exception {
 public:
  explicit CommandError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// A JSON value that does not have the type or shape an argument needs; the message is the
// decoder's own description, which the bridge wraps into its rejection text.
class DecodeError : public std::exception {
 public:
  explicit DecodeError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace kivo::bridge

#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_server.h"

namespace kivo::testing {

// The server every test of this binary talks to (started by main).
TestServer& server();

// What the server's /echo saw, with helpers for its raw header list.
struct Echo {
  nlohmann::json value;
  std::string method() const { return value.at("method"); }
  std::string body() const;
  // Values of every header with this name (any letter case), in received order.
  std::vector<std::string> all(const std::string& name) const;
  // The single value of a header, or "<absent>".
  std::string one(const std::string& name) const;
};

Echo parse_echo(const std::string& body);

// What the server recorded under `id` (its /record* paths on either port), through kivo_fetch.
std::vector<Echo> records(const std::string& id);

}  // namespace kivo::testing

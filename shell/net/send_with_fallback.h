#pragma once

#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "shell/net/http_client.h"

namespace kivo::net {

template <typename T>
struct FallbackResult {
  std::optional<T> value;    // set when one of the attempts succeeded
  std::string first_error;   // the attempt through default_client
  std::string second_error;  // the attempt through direct_client
};

// The one place that retries: runs `attempt` with default_client and, if it throws HttpFailure,
// once more with direct_client. `attempt` is called as attempt(HttpClient&) and returns
// asio::awaitable<T>; it builds its request anew on every call.
template <typename Attempt>
auto send_with_fallback(Attempt attempt) -> asio::awaitable<
    FallbackResult<typename decltype(attempt(std::declval<HttpClient&>()))::value_type>> {
  using T = typename decltype(attempt(std::declval<HttpClient&>()))::value_type;
  FallbackResult<T> result;
  try {
    result.value.emplace(co_await attempt(default_client()));
    co_return result;
  } catch (const HttpFailure& e) {
    result.first_error = e.description();
  }
  try {
    result.value.emplace(co_await attempt(direct_client()));
  } catch (const HttpFailure& e) {
    result.second_error = e.description();
  }
  co_return result;
}

}  // namespace kivo::net

/*
 * Turns the registry's callback-style dispatch into a blocking call for tests, with thirty seconds
 * of silence reported as a failed Outcome instead of a hang.
 */
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include "shell/bridge/registry.h"

namespace kivo::testing {

inline constexpr bridge::Caller kAppPage{true, true};

// Dispatches one call as the page would and waits for its answer.
inline bridge::Outcome call(const bridge::Registry& registry, std::string_view name,
                            const Json& args, bridge::Caller caller = kAppPage) {
  // Shared with the callback, so an answer that comes after the timeout still has a promise to
  // set.
  auto promise = std::make_shared<std::promise<bridge::Outcome>>();
  auto future = promise->get_future();
  registry.dispatch(name, args, caller,
                    [promise](bridge::Outcome outcome) { promise->set_value(std::move(outcome)); });
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return bridge::Outcome{false, nullptr, "no answer"};
  }
  return future.get();
}

}  // namespace kivo::testing

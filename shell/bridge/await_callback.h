#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace kivo::bridge {

using ErrorText = std::optional<std::string>;

namespace detail {

// Holds the start function behind a plain pointer: g++ 12 mishandles class-type by-value
// parameters of coroutines, and use_awaitable passes the initiation through one.
template <typename Start>
struct CallbackInitiation {
  Start* start;

  template <typename Handler>
  void operator()(Handler handler) const {
    std::unique_ptr<Start> owned(start);
    auto shared = std::make_shared<Handler>(std::move(handler));
    (*owned)([shared](ErrorText result) {
      const auto executor = asio::get_associated_executor(*shared);
      asio::post(executor,
                 [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
    });
  }
};

}  // namespace detail

// An awaitable that completes when `start` reports through its callback (from any thread),
// resuming the awaiting coroutine on its own executor with what was reported. Await it exactly
// once.
template <typename Start>
auto await_callback(Start start) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(ErrorText)>(
      detail::CallbackInitiation<Start>{new Start(std::move(start))}, asio::use_awaitable);
}

}  // namespace kivo::bridge

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kivo::bridge {

using ErrorText = std::optional<std::string>;

// Suspends the calling coroutine until `start` reports through its callback (from any thread),
// then resumes it on its own executor with what was reported.
template <typename Start>
asio::awaitable<ErrorText> await_callback(Start start) {
  const auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(ErrorText)>(
      [executor, start = std::move(start)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared, executor](ErrorText result) {
          asio::post(executor, [shared, result = std::move(result)]() mutable {
            (*shared)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace kivo::bridge

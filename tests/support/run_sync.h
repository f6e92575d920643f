#pragma once

#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "shell/runtime.h"

namespace kivo::testing {

// Runs a coroutine on the app's async runtime and blocks the calling (test) thread until it ends;
// its exception, if any, is rethrown here.
template <typename T>
T run_sync(asio::awaitable<T> task) {
  return asio::co_spawn(runtime_executor(), std::move(task), asio::use_future).get();
}

}  // namespace kivo::testing

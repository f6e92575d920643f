#include "shell/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace kivo {

asio::io_context& runtime() {
  // Leaked on purpose: tasks may still be running on the workers when the process exits, and
  // nothing is flushed at exit.
  static asio::io_context* const context = [] {
    auto* ctx = new asio::io_context();
    // Keeps run() from returning while no work is queued.
    static const auto guard = asio::make_work_guard(*ctx);
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    for (unsigned i = 0; i < workers; ++i) {
      std::thread([ctx] { ctx->run(); }).detach();
    }
    return ctx;
  }();
  return *context;
}

asio::io_context& network_context() {
  // Leaked for the same reason as the pool. The hint tells Asio that only one thread runs it, so
  // work queued from that thread stays on it without waking anyone; other threads may still
  // queue work here.
  static asio::io_context* const context = [] {
    auto* ctx = new asio::io_context(1);
    static const auto guard = asio::make_work_guard(*ctx);
    std::thread([ctx] { ctx->run(); }).detach();
    return ctx;
  }();
  return *context;
}

}  // namespace kivo

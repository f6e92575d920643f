#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

namespace kivo {

// The process-wide async runtime: one io_context run by a small pool of worker threads, created on
// first use and kept until the process exits. Asynchronous commands, the media proxy and all
// outbound HTTP run on it.
asio::io_context& runtime();

inline asio::any_io_executor runtime_executor() {
  return runtime().get_executor();
}

}  // namespace kivo

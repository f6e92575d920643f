#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

namespace kivo {

// The process-wide async runtime: one io_context run by a small pool of worker threads, created on
// first use and kept until the process exits. Asynchronous commands and the media proxy run on it.
asio::io_context& runtime();

inline asio::any_io_executor runtime_executor() {
  return runtime().get_executor();
}

// The runtime's network thread: one io_context run by a single thread of its own, on which the
// HTTP clients drive their transfers. Work that talks to a client step by step (a request and its
// body, a relayed download) runs here too, so each socket event is handled on the thread that
// received it instead of being passed between the pool's workers.
asio::io_context& network_context();

inline asio::any_io_executor network_executor() {
  return network_context().get_executor();
}

}  // namespace kivo

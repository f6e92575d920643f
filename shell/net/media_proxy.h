#pragma once

#include <asio/awaitable.hpp>

namespace kivo::net {

// The loopback media proxy: binds 127.0.0.1 on a system-chosen port, publishes the port in the
// shared state and serves connections until the process exits. Spawned once, detached, at start-up.
asio::awaitable<void> run_media_proxy();

}  // namespace kivo::net

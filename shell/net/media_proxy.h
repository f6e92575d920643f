#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "shell/net/http_client.h"
#include "shell/net/media_request.h"

namespace kivo::net {

struct MediaProxyOptions {
  RequestHeadLimits limits;
  // Time from accepting a connection until its request head must be complete.
  std::chrono::milliseconds head_time_limit{10'000};
  // Key every request must carry; empty means the per-launch key of the shared state.
  std::string key;
  // URLs relayed must begin with it; empty means the service base URL followed by "/".
  std::string allowed_prefix;
};

// The loopback media proxy: binds 127.0.0.1 on a system-chosen port, publishes the port in the
// shared state and serves connections until the process exits. Spawned once, detached, at start-up.
asio::awaitable<void> run_media_proxy();

// Serves connections of a listening acceptor, one task per connection. Returns only once the
// acceptor has been closed.
asio::awaitable<void> serve_media_proxy(asio::ip::tcp::acceptor acceptor,
                                        MediaProxyOptions options = {});

// One request, one answer, then the connection is closed. `options` must have its key and prefix
// filled in.
asio::awaitable<void> handle_media_connection(asio::ip::tcp::socket socket,
                                              std::shared_ptr<const MediaProxyOptions> options);

// The upstream attempt: GET with the service's Origin and Referer, the bearer token when there is
// one and the client's Range. Throws HttpFailure, also for header values that are not visible
// ASCII.
asio::awaitable<Response> fetch_media_upstream(HttpClient& client, std::string url,
                                               std::string token, std::optional<std::string> range);

}  // namespace kivo::net

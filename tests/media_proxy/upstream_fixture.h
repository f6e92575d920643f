#pragma once

// Test support for the media proxy: a real HTTPS upstream on loopback (a Node process with a
// certificate from a CA made for the run), a proxy served on an acceptor of the test's own, and a
// raw HTTP/1.1 client that reads an answer up to the closing of the connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/net/media_proxy.h"

namespace kivo::test {

struct Upstream {
  std::uint16_t https_port = 0;
  std::uint16_t control_port = 0;
  std::string base_url;  // https://127.0.0.1:<port>
  std::string ca_file;
};

// Makes the CA and the server certificate, starts the upstream and points the host at it
// (KIVO_DATA_DIR, KIVO_SERVICE_BASE_URL; proxy variables removed). Call first thing in main, before
// any HTTP client or the service URL is used. Aborts the process when the upstream cannot start.
const Upstream& start_upstream();
const Upstream& upstream();
void stop_upstream();

// The requests the upstream has received, oldest first, from index `since` on.
nlohmann::json upstream_log(std::size_t since = 0);

// Bytes [offset, offset + length) of the upstream's deterministic file.
std::string file_bytes(std::size_t offset, std::size_t length);
inline constexpr std::size_t kUpstreamFileSize = 4 * 1024 * 1024;

// Serves the proxy on a new listener of 127.0.0.1 for the rest of the process; returns its port.
std::uint16_t start_proxy(net::MediaProxyOptions options = {});

// encodeURIComponent.
std::string encode_component(std::string_view text);

// A request head for the proxy: `/media?url=<encoded url>&key=<key>` with a Host line naming the
// proxy and the extra header lines (each ending in CR LF).
std::string proxy_request(std::uint16_t port, std::string_view url, std::string_view extra = "",
                          std::string_view method = "GET");

struct Answer {
  std::string bytes;         // everything read until the connection closed
  bool reset = false;        // the connection ended with an error rather than a close
  std::string head() const;  // up to and including the empty line
  std::string body() const;
};

// Connects, writes `request`, reads until the peer closes.
Answer http_exchange(std::uint16_t port, std::string_view request);

}  // namespace kivo::test

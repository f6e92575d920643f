// The published port, in a process of its own: nothing else here starts a proxy that publishes.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "shell/net/media_proxy.h"
#include "shell/runtime.h"
#include "shell/shared_state.h"
#include "tests/media_proxy/upstream_fixture.h"

namespace kivo::test {
namespace {

TEST(MediaProxyPort, IsZeroBeforeTheBindAndTheSamePortEverAfter) {
  EXPECT_EQ(media_proxy_port().get(), 0);
  asio::co_spawn(runtime(), net::run_media_proxy(), asio::detached);

  std::uint16_t port = 0;
  for (int i = 0; i < 400 && port == 0; ++i) {
    port = media_proxy_port().get();
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_NE(port, 0);

  // The published port is the proxy's own listener: it answers with its refusal.
  const Answer answer = http_exchange(
      port, "GET /media?url=x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(answer.bytes, net::kMediaRefusal);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(media_proxy_port().get(), port);
}

}  // namespace
}  // namespace kivo::test

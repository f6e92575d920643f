// The shared clients on first use, with a system proxy that refuses every connection. Runs in its
// own process so that nothing has built a client before the first test.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "shell/bridge/errors.h"
#include "shell/net/commands.h"
#include "shell/net/http_client.h"
#include "tests/support/run_sync.h"
#include "tests/support/test_server.h"

namespace kivo::net {
namespace {

std::unique_ptr<kivo::testing::TestServer> g_server;
std::uint16_t g_proxy_port = 0;

// A bound socket that never listens: connecting to it is refused.
std::uint16_t refusing_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);  // the socket stays open for the life of the process
}

// Must stay first in this file: gtest runs tests in the order they are defined.
TEST(SharedClients, ConcurrentFirstUsesBuildOneClient) {
  ASSERT_EQ(http_clients_built(), 0u);
  HttpClient* seen[8] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &default_client(); });
  for (auto& t : threads) t.join();
  for (HttpClient* c : seen) EXPECT_EQ(c, seen[0]);
  EXPECT_EQ(http_clients_built(), 1u);
  EXPECT_FALSE(direct_client_built());
}

TEST(SharedClients, ARefusingProxyFallsBackToTheDirectClient) {
  ASSERT_FALSE(direct_client_built());
  const bridge::FetchResponse r =
      kivo::testing::run_sync(kivo_fetch({"GET", g_server->url("/status/404"), {}, {}}));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "status 404");
  EXPECT_TRUE(direct_client_built());
  EXPECT_EQ(http_clients_built(), 2u);
  // Built once: the next fallback reuses it.
  kivo::testing::run_sync(kivo_fetch({"GET", g_server->url("/status/204"), {}, {}}));
  EXPECT_EQ(http_clients_built(), 2u);
}

TEST(SharedClients, BothErrorsOfAFetchAndOnlyTheDirectOneOfAnUpload) {
  const std::string proxy = "port " + std::to_string(g_proxy_port);
  // A service whose port is closed: both attempts are made and fail.
  const ServiceOrigin closed("https://127.0.0.1:1");
  try {
    kivo::testing::run_sync(
        kivo_fetch({"GET", "https://127.0.0.1:1/", {}, {}}, std::chrono::seconds(5), closed));
    FAIL() << "no error";
  } catch (const bridge::CommandError& e) {
    const std::string& m = e.message();
    const auto separator = m.find(" | direct: ");
    ASSERT_EQ(m.rfind("Ошибка сети: ", 0), 0u) << m;
    ASSERT_NE(separator, std::string::npos) << m;
    EXPECT_NE(m.substr(0, separator).find(proxy), std::string::npos) << m;
    EXPECT_NE(m.substr(separator).find("port 1 "), std::string::npos) << m;
  }
  try {
    kivo::testing::run_sync(kivo_upload_file({"https://127.0.0.1:1/", {}, "a", "text/plain", "a"},
                                             std::chrono::seconds(5), closed));
    FAIL() << "no error";
  } catch (const bridge::CommandError& e) {
    const std::string& m = e.message();
    ASSERT_EQ(m.rfind("Ошибка загрузки файла: ", 0), 0u) << m;
    EXPECT_NE(m.find("port 1 "), std::string::npos) << m;
    EXPECT_EQ(m.find(proxy), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace kivo::net

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
    unsetenv(name);
  }
  // Which variable names the refusing proxy: CTest runs this binary once per spelling.
  const char* variable = std::getenv("KIVO_TEST_PROXY_VARIABLE");
  kivo::net::g_proxy_port = kivo::net::refusing_port();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(kivo::net::g_proxy_port);
  setenv(variable != nullptr ? variable : "https_proxy", proxy.c_str(), 1);
  auto& pki = kivo::testing::install_test_pki();
  ::testing::InitGoogleTest(&argc, argv);
  kivo::net::g_server = std::make_unique<kivo::testing::TestServer>(pki);
  // The test server is the service here; nothing has read the configuration yet.
  setenv("KIVO_SERVICE_BASE_URL", kivo::net::g_server->url("").c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  kivo::net::g_server.reset();
  return rc;
}

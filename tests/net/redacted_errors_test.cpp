// The session token leaves the process only in the requests it belongs to: no error text that
// reaches the page and no line on stderr carries it, whether it came in the URL (the event
// stream's "?token=") or as the bearer credential.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "shell/bridge/records.h"
#include "shell/bridge/registry.h"
#include "shell/net/commands.h"
#include "shell/updater/fetch.h"
#include "tests/net/net_test_env.h"
#include "tests/shell/bridge_call.h"

namespace kivo::net {
namespace {

using kivo::testing::call;
using kivo::testing::server;

constexpr std::string_view kSecret = "SECRET-7f3a";

// A loopback port that refuses connections for as long as this lives: bound, never listening.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback port";
    }
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// What the process writes to stderr while `work` runs.
template <typename Work>
std::string stderr_of(Work work) {
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  work();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::rewind(capture);
  std::string text;
  for (int c = std::fgetc(capture); c != EOF; c = std::fgetc(capture)) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

TEST(RedactedErrors, FailedRequestsNameNoToken) {
  const ClosedPort closed;
  const ServiceOrigin closed_service(closed.origin());
  bridge::Registry registry;
  register_net_commands(registry);
  // The same commands against a service that refuses every connection.
  registry.add_async("fetch_closed", [&](const bridge::Args& a) -> bridge::Task {
    auto args = a.required("args", bridge::decode_http_request_args);
    return [&, args]() -> asio::awaitable<Json> {
      co_return bridge::to_json(co_await kivo_fetch(args, std::chrono::seconds(5), closed_service));
    };
  });
  registry.add_async("upload_closed", [&](const bridge::Args& a) -> bridge::Task {
    auto args = a.required("args", bridge::decode_upload_file_args);
    return [&, args]() -> asio::awaitable<Json> {
      co_return bridge::to_json(
          co_await kivo_upload_file(args, std::chrono::seconds(5), closed_service));
    };
  });
  registry.add_async("updater_get", [&](const bridge::Args& a) -> bridge::Task {
    const std::string url = a.required_string("url");
    return [url]() -> asio::awaitable<Json> {
      co_return updater::https_get(url, {{"Authorization", "Bearer " + std::string(kSecret)}},
                                   "application/json", std::chrono::seconds(5));
    };
  });

  const std::string secret(kSecret);
  const std::string query = "/v2/comm/ws?token=" + secret;
  const std::string redirect_away =
      server().url("/redirect?to=" + std::string("https%3A%2F%2F127.0.0.2%2F%3Ftoken%3D") + secret +
                   "&token=" + secret);
  // {command, args, start of the rejection}
  const struct {
    std::string name;
    Json args;
    std::string rejection_start;
  } cases[] = {
      {"fetch_closed",
       {{"args", {{"method", "GET"}, {"url", closed.origin() + query}, {"token", secret}}}},
       "Ошибка сети: "},
      {"upload_closed",
       {{"args",
         {{"url", closed.origin() + query},
          {"token", secret},
          {"filename", "a.txt"},
          {"mime_type", "text/plain"},
          {"bytes", Json::array({1u, 2u})}}}},
       "Ошибка загрузки файла: "},
      // A token the header cannot carry fails both attempts with the client's own text.
      {"kivo_fetch",
       {{"args", {{"method", "GET"}, {"url", server().url(query)}, {"token", secret + "\x01"}}}},
       "Ошибка сети: "},
      {"kivo_fetch",
       {{"args", {{"method", "GET"}, {"url", redirect_away}, {"token", secret}}}},
       "Ошибка сети: "},
      {"updater_get", {{"url", closed.origin() + query}}, "cannot fetch "},
  };
  for (const auto& c : cases) {
    bridge::Outcome outcome;
    const std::string logged = stderr_of([&] { outcome = call(registry, c.name, c.args); });
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.error.rfind(c.rejection_start, 0), 0u) << c.name << ": " << outcome.error;
    EXPECT_EQ(outcome.error.find(secret), std::string::npos) << c.name << ": " << outcome.error;
    EXPECT_EQ(logged.find(secret), std::string::npos) << c.name << ": " << logged;
  }
}

}  // namespace
}  // namespace kivo::net

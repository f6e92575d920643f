#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/test_pki.h"

namespace kivo::testing {

// The loopback HTTPS server of tests/support/test_server.mjs, run as a child process with a
// certificate from `pki`. Two ports, so tests have two origins.
class TestServer {
 public:
  explicit TestServer(const TestPki& pki);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t port2() const { return port2_; }
  // https://127.0.0.1:<port> + path
  std::string url(const std::string& path) const;
  std::string url2(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t port2_ = 0;
};

}  // namespace kivo::testing

#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

namespace kivo::bench {

// A keep-alive HTTP/1.1 server on 127.0.0.1 with its own threads, so both sides of a comparison
// talk to the same, cheap peer. GET /small answers a short JSON body; GET /big?bytes=<n> streams
// n bytes.
class BenchHttpServer {
 public:
  explicit BenchHttpServer(unsigned threads);
  ~BenchHttpServer();
  std::uint16_t port() const { return port_; }

 private:
  asio::io_context context_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace kivo::bench

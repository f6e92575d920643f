#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace kivo::testing {

// A tiny HTTP/1.0 server on 127.0.0.1 that serves fixed HTML pages by path, for pages of another
// origin than the app's.
class LoopbackPageServer {
 public:
  explicit LoopbackPageServer(std::map<std::string, std::string> pages);
  ~LoopbackPageServer();

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }
  // Paths (with their queries) of the requests read so far, in order of arrival.
  std::vector<std::string> paths() const;

 private:
  void serve();

  std::map<std::string, std::string> pages_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

}  // namespace kivo::testing

#include "loopback_page_server.h"

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

namespace kivo::testing {

LoopbackPageServer::LoopbackPageServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

LoopbackPageServer::~LoopbackPageServer() {
  // A blocking accept is not woken by closing the acceptor from another thread; a last connection
  // wakes it, and the flag tells the loop to end.
  stopping_ = true;
  asio::error_code ignored;
  asio::ip::tcp::socket wake(io_);
  wake.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ignored);
  thread_.join();
}

std::vector<std::string> LoopbackPageServer::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

void LoopbackPageServer::serve() {
  while (true) {
    asio::error_code error;
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    if (error || stopping_) return;
    ++requests_;
    // A connection per thread: the web view may open a connection it never uses.
    std::thread([this, socket = std::move(socket)]() mutable {
      asio::error_code error;
      asio::streambuf head;
      asio::read_until(socket, head, "\r\n\r\n", error);
      if (error) return;
      std::istream lines(&head);
      std::string method, path;
      lines >> method >> path;
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
      }
      const auto page = pages_.find(path);
      const std::string body = page != pages_.end() ? page->second : "not found";
      const std::string answer = std::string("HTTP/1.0 ") +
                                 (page != pages_.end() ? "200 OK" : "404 Not Found") +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      asio::write(socket, asio::buffer(answer), error);
    }).detach();
  }
}

}  // namespace kivo::testing

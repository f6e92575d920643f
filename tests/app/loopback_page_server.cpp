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
  asio::error_code ignored;
  acceptor_.close(ignored);
  thread_.join();
}

void LoopbackPageServer::serve() {
  while (true) {
    asio::error_code error;
    asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    if (error) return;
    ++requests_;
    asio::streambuf head;
    asio::read_until(socket, head, "\r\n\r\n", error);
    std::istream lines(&head);
    std::string method, path;
    lines >> method >> path;
    const auto page = pages_.find(path);
    const std::string body = page != pages_.end() ? page->second : "not found";
    const std::string answer = std::string("HTTP/1.0 ") +
                               (page != pages_.end() ? "200 OK" : "404 Not Found") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    asio::write(socket, asio::buffer(answer), error);
  }
}

}  // namespace kivo::testing

/*
 * Answers HTTP GET requests over loopback with coroutines. accept_all takes connections and starts
 * a detached serve coroutine for each, which reads a request, replies and loops until the socket
 * fails. They share one io_context, driven by the threads the constructor starts. The listener is
 * bound and its port stored before those threads start, so port() is valid once the constructor
 * returns.
 */
#include "bench/fetch/bench_http_server.h"

#include <charconv>
#include <string>
#include <string_view>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace kivo::bench {
namespace {

using asio::ip::tcp;

constexpr std::string_view kSmallBody = R"({"id":"c-1","title":"Benchmark","unread":3,"ok":true})";

// Gives 0 when the name is absent, so serve can add the results for two spellings.
// "Content-Length: 12" gives 12, as from_chars stops at the line break.
std::size_t header_number(std::string_view head, std::string_view name) {
  const auto at = head.find(name);
  if (at == std::string_view::npos) return 0;
  std::size_t value = 0;
  const char* start = head.data() + at + name.size();
  while (*start == ' ') ++start;
  std::from_chars(start, head.data() + head.size(), value);
  return value;
}

asio::awaitable<void> serve(tcp::socket socket) {
  static const std::string chunk(1 << 20, 'x');
  std::string buffer;
  try {
    for (;;) {
      // The read may run past the blank line; head_size counts only up to its end, and the rest
      // stays in buffer.
      const std::size_t head_size = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
      const std::string head = buffer.substr(0, head_size);
      const std::size_t body =
          header_number(head, "\r\nContent-Length:") + header_number(head, "\r\ncontent-length:");
      if (buffer.size() < head_size + body) {
        co_await asio::async_read(socket, asio::dynamic_buffer(buffer),
                                  asio::transfer_exactly(head_size + body - buffer.size()),
                                  asio::use_awaitable);
      }
      // Drops just this request and keeps any bytes of the next one. The path below points into
      // head, a copy, so the erase does not disturb it.
      buffer.erase(0, head_size + body);
      // In "GET /small HTTP/1.1" the spaces are at 3 and 10, so the path has 10 - 3 - 1 = 6
      // characters.
      const auto path_end = head.find(' ', 4);
      const std::string_view path(head.data() + head.find(' ') + 1, path_end - head.find(' ') - 1);
      if (path.rfind("/big", 0) == 0) {
        std::size_t bytes = 0;
        const auto q = path.find("bytes=");
        std::from_chars(path.data() + q + 6, path.data() + path.size(), bytes);
        const std::string response_head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream"
            "\r\nContent-Length: " +
            std::to_string(bytes) + "\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(response_head), asio::use_awaitable);
        while (bytes > 0) {
          // A body of 2.5 MiB goes out as 1, 1 and 0.5 MiB from the same read-only chunk.
          const std::size_t n = std::min(bytes, chunk.size());
          co_await asio::async_write(socket, asio::buffer(chunk.data(), n), asio::use_awaitable);
          bytes -= n;
        }
      } else {
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(kSmallBody.size()) + "\r\n\r\n" + std::string(kSmallBody);
        co_await asio::async_write(socket, asio::buffer(response), asio::use_awaitable);
      }
    }
  } catch (const std::exception&) {
    // The client closed the connection.
  }
}

asio::awaitable<void> accept_all(tcp::acceptor acceptor) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve(std::move(socket)), asio::detached);
  }
}

}  // namespace

BenchHttpServer::BenchHttpServer(unsigned threads) {
  tcp::acceptor acceptor(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(context_, accept_all(std::move(acceptor)), asio::detached);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
}

BenchHttpServer::~BenchHttpServer() {
  // Stopping makes run() return in each thread; without it the joins would wait on the endless
  // accept loop.
  context_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace kivo::bench

#include "shell/net/media_proxy.h"

#include <array>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "shell/config.h"
#include "shell/net/send_with_fallback.h"
#include "shell/shared_state.h"

namespace kivo::net {
namespace {

using asio::ip::tcp;

// Reads until the head is over. Returns early, with the reader not done, when the head's time ran
// out and the read was cancelled.
asio::awaitable<void> read_request_head(tcp::socket& socket, RequestHeadReader& reader) {
  // The connection's read buffer: bytes past the head (a request body) are simply not looked at.
  std::array<char, 8 * 1024> buffer;
  while (!reader.done()) {
    asio::error_code ec;
    const std::size_t n = co_await socket.async_read_some(
        asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      reader.finish(ec == asio::error::eof);
      co_return;
    }
    reader.feed(std::string_view(buffer.data(), n));
  }
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

void close_connection(tcp::socket& socket) {
  asio::error_code ignored;
  socket.close(ignored);
}

asio::awaitable<void> answer_and_close(tcp::socket& socket, std::string_view answer) {
  const bool written = co_await write_all(socket, answer);
  if (written) close_connection(socket);
  co_return;
}

}  // namespace

asio::awaitable<Response> fetch_media_upstream(HttpClient& client, std::string url,
                                               std::string token,
                                               std::optional<std::string> range) {
  Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers.push_back({"Origin", config::service_origin()});
  request.headers.push_back({"Referer", config::service_referrer()});
  if (!token.empty()) {
    // A line break in the token would let it forge further request headers.
    if (!is_visible_ascii(token)) throw HttpFailure("invalid authorization header value");
    request.headers.push_back({"authorization", "Bearer " + token});
  }
  if (range) {
    if (!is_visible_ascii(*range)) throw HttpFailure("invalid Range header value");
    request.headers.push_back({"Range", *range});
  }
  co_return co_await client.send(std::move(request));
}

asio::awaitable<void> handle_media_connection(tcp::socket socket,
                                              std::shared_ptr<const MediaProxyOptions> options) {
  RequestHeadReader reader(options->limits);
  {
    // The deadline runs on the connection's strand like the reads, so it can only fire while the
    // head is still being read; once `head_read` is set the frame may be gone and it touches
    // nothing.
    auto head_read = std::make_shared<bool>(false);
    asio::steady_timer deadline(socket.get_executor(), options->head_time_limit);
    deadline.async_wait([head_read, &socket](const asio::error_code& ec) {
      if (ec || *head_read) return;
      asio::error_code ignored;
      socket.cancel(ignored);
    });
    co_await read_request_head(socket, reader);
    *head_read = true;
  }
  if (!reader.done()) reader.expire();

  if (reader.state() == RequestHeadReader::State::dropped) co_return;
  if (reader.state() == RequestHeadReader::State::refused) {
    co_await answer_and_close(socket, kMediaRefusal);
    co_return;
  }

  asio::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) co_return;
  const MediaPolicy policy{options->allowed_prefix, options->key, local.port()};
  std::optional<MediaTarget> target = evaluate_media_request(reader.head(), policy);
  if (!target) {
    co_await answer_and_close(socket, kMediaRefusal);
    co_return;
  }

  const std::string token = session_token().get();
  FallbackResult<Response> upstream = co_await send_with_fallback([&](HttpClient& client) {
    return fetch_media_upstream(client, target->url, token, target->range);
  });
  if (!upstream.value) {
    co_await answer_and_close(socket, kMediaUpstreamFailure);
    co_return;
  }

  Response& response = *upstream.value;
  const std::string head =
      build_media_response_head(response.head.status, response.head.headers, config::kAppOrigin);
  const bool head_written = co_await write_all(socket, head);
  if (!head_written) co_return;

  // One piece at a time: the next piece is asked for only once the last one has been written, so
  // a slow reader holds back the upstream transfer instead of filling memory.
  while (true) {
    std::optional<std::string> piece;
    try {
      piece = co_await response.body->next();
    } catch (const HttpFailure&) {
      break;
    }
    if (!piece) break;
    const bool piece_written = co_await write_all(socket, *piece);
    if (!piece_written) co_return;
    response.body->give_back(std::move(*piece));
  }
  close_connection(socket);
}

asio::awaitable<void> serve_media_proxy(tcp::acceptor acceptor, MediaProxyOptions options) {
  if (options.key.empty()) options.key = media_proxy_key();
  if (options.allowed_prefix.empty()) options.allowed_prefix = config::service_base_url() + "/";
  const auto shared = std::make_shared<const MediaProxyOptions>(std::move(options));
  const auto executor = co_await asio::this_coro::executor;

  while (true) {
    // Each connection gets its own strand, so its reads, timer and writes never run at once.
    const auto strand = asio::make_strand(executor);
    tcp::socket socket(strand);
    asio::error_code ec;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(strand, handle_media_connection(std::move(socket), shared), asio::detached);
  }
}

asio::awaitable<void> run_media_proxy() {
  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  asio::error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) co_return;

  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (!ec) media_proxy_port().publish(local.port());
  // A named options object: g++ 12 mishandles a defaulted class-type argument of a coroutine.
  MediaProxyOptions options;
  co_await serve_media_proxy(std::move(acceptor), std::move(options));
}

}  // namespace kivo::net

// The media proxy end to end: a real proxy on loopback relaying to a real HTTPS upstream made by
// the test, talked to over raw sockets so that every byte of the answers can be checked.

#include "shell/net/media_proxy.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "shell/config.h"
#include "shell/shared_state.h"
#include "tests/media_proxy/upstream_fixture.h"

namespace kivo::test {
namespace {

using asio::ip::tcp;

// The static is initialised on the first call, so the fixture's tests share one proxy and one
// port. Tests that need other options start a proxy of their own.
std::uint16_t shared_proxy() {
  static const std::uint16_t port = start_proxy();
  return port;
}

std::string url_of(std::string_view path) {
  return upstream().base_url + std::string(path);
}

// Taken before a request, this is the index at which that request's record will appear. Passing it
// to upstream_log() later yields just the entries added since, which keeps tests independent of
// what ran earlier against the shared upstream.
std::size_t log_size() {
  return upstream_log().size();
}

// Builds the exact head the proxy must send: status line, the two fixed headers, then the relayed
// ones. Each relayed line has to bring its own CRLF; the last CRLF added here is the empty line
// that ends the head.
std::string expected_head(std::string_view status_line, std::string_view relayed) {
  return std::string(status_line) +
         "\r\nAccess-Control-Allow-Origin: kivo://localhost\r\nConnection: close\r\n" +
         std::string(relayed) + "\r\n";
}

// Polls the upstream's record of one request until `done` holds for it (bounded, so a broken proxy
// fails the test instead of hanging it).
nlohmann::json wait_for_entry(std::size_t index,
                              const std::function<bool(const nlohmann::json&)>& done) {
  nlohmann::json entry;
  // 600 rounds with a 50 ms pause allow about 30 seconds. An empty log means the request has not
  // reached the upstream yet, so polling goes on.
  for (int i = 0; i < 600; ++i) {
    const nlohmann::json log = upstream_log(index);
    if (!log.empty()) {
      entry = log.at(0);
      if (done(entry)) return entry;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "upstream request " << index << " never reached the expected state: " << entry;
  return entry;
}

// Gives each test a known session token and the shared proxy's port. The token is process-wide
// state, so it is set before and cleared after each test; a test that changes it in its body does
// not affect the next one.
class MediaProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    session_token().set("test-token");
    port_ = shared_proxy();
  }
  void TearDown() override { session_token().set(""); }

  std::uint16_t port_ = 0;
};

// Checks both directions of a plain relay: the client's view of the answer, and the upstream's
// view of the request. The upstream must see the service's own headers and the bearer token, none
// of which the client sent.
TEST_F(MediaProxy, RelaysStatusTypeLengthAndBodyWithTheServiceHeaders) {
  const std::size_t before = log_size();
  const Answer answer = http_exchange(port_, proxy_request(port_, url_of("/media/ok")));
  EXPECT_FALSE(answer.reset);
  EXPECT_EQ(answer.head(),
            expected_head("HTTP/1.1 200 OK", "content-type: image/png\r\ncontent-length: 15\r\n"));
  EXPECT_EQ(answer.body(), "kivo media body");

  const nlohmann::json log = upstream_log(before);
  ASSERT_EQ(log.size(), 1u);
  const nlohmann::json& headers = log[0]["headers"];
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["url"], "/media/ok");
  EXPECT_EQ(headers["authorization"], "Bearer test-token");
  EXPECT_EQ(headers["origin"], config::service_origin());
  EXPECT_EQ(headers["referer"], config::service_base_url() + "/communication");
  EXPECT_EQ(headers["user-agent"], std::string(config::kUserAgent));
  EXPECT_EQ(headers["accept"], "*/*");
  // The client sent no Range, so the proxy must not make one up; otherwise the upstream could
  // answer 206 instead of 200.
  EXPECT_FALSE(headers.contains("range"));
}

// Two Range lines that differ in case and padding show that names match in any case, the last one
// wins and its value is trimmed. Bytes 0-99 are 100 bytes; had the first line been used, the body
// would be the 101 bytes from offset 500.
TEST_F(MediaProxy, ForwardsTheLastRangeAndRelaysPartialContent) {
  const std::size_t before = log_size();
  const Answer answer = http_exchange(
      port_, proxy_request(port_, url_of("/media/file"),
                           "Range: bytes=500-600\r\nrange:   bytes=0-99  \r\nAccept: */*\r\n"));
  EXPECT_EQ(answer.head(),
            expected_head("HTTP/1.1 206 Partial Content",
                          "content-type: video/mp4\r\ncontent-length: 100\r\ncontent-range: bytes "
                          "0-99/4194304\r\naccept-ranges: bytes\r\n"));
  EXPECT_EQ(answer.body(), file_bytes(0, 100));
  const nlohmann::json log = upstream_log(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["headers"]["range"], "bytes=0-99");
}

// The range names no end, so the answer has to run to the last byte of the file, which is exactly
// 70000 bytes from start.
TEST_F(MediaProxy, RelaysAnOpenEndedRangeFromTheMiddle) {
  const std::size_t start = kUpstreamFileSize - 70000;
  const Answer answer =
      http_exchange(port_, proxy_request(port_, url_of("/media/file"),
                                         "Range: bytes=" + std::to_string(start) + "-\r\n"));
  EXPECT_NE(answer.head().find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos);
  EXPECT_EQ(answer.body(), file_bytes(start, 70000));
}

TEST_F(MediaProxy, WithoutATokenSendsNoAuthorizationAndRelaysThe401) {
  // Clears the token that SetUp has just set, while the shared proxy is already running. The test
  // therefore also shows that the proxy looks the token up per request and does not keep the one
  // it started with.
  session_token().set("");
  const std::size_t before = log_size();
  const Answer answer = http_exchange(port_, proxy_request(port_, url_of("/media/private")));
  EXPECT_EQ(answer.head(), expected_head("HTTP/1.1 401 Unauthorized",
                                         "content-type: text/plain\r\ncontent-length: 12\r\n"));
  EXPECT_EQ(answer.body(), "unauthorized");
  const nlohmann::json log = upstream_log(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
}

// 418 and 599 expect the phrase "OK", the fallback for codes without a phrase of their own. The
// code itself must still be relayed unchanged.
TEST_F(MediaProxy, RelaysEveryStatusWithItsReasonPhraseAndBody) {
  const struct {
    int code;
    std::string status_line;
  } cases[] = {
      {201, "HTTP/1.1 201 Created"}, {404, "HTTP/1.1 404 Not Found"},
      {418, "HTTP/1.1 418 OK"},      {503, "HTTP/1.1 503 Service Unavailable"},
      {599, "HTTP/1.1 599 OK"},
  };
  for (const auto& c : cases) {
    // The upstream's body repeats the code, so "status 404" gives a content-length of 10 and ties
    // each answer to its own request.
    const std::string body = "status " + std::to_string(c.code);
    const Answer answer = http_exchange(
        port_, proxy_request(port_, url_of("/media/status?code=" + std::to_string(c.code))));
    EXPECT_EQ(answer.head(),
              expected_head(c.status_line, "content-type: text/plain\r\ncontent-length: " +
                                               std::to_string(body.size()) + "\r\n"))
        << c.code;
    EXPECT_EQ(answer.body(), body) << c.code;
  }
}

// The proxy follows the redirect itself: the client gets the final 200 and its body, with no 3xx
// status or location header in the head.
TEST_F(MediaProxy, FollowsRedirects) {
  const Answer answer = http_exchange(port_, proxy_request(port_, url_of("/media/redirect")));
  EXPECT_EQ(answer.head(),
            expected_head("HTTP/1.1 200 OK", "content-type: image/png\r\ncontent-length: 15\r\n"));
  EXPECT_EQ(answer.body(), "kivo media body");
}

TEST_F(MediaProxy, LeavesOutNonAsciiValuesAndHeadersThatAreNotRelayed) {
  const Answer answer = http_exchange(port_, proxy_request(port_, url_of("/media/odd-headers")));
  // No content-type (its value has the byte 0xE9), no content-encoding, set-cookie or
  // cache-control.
  EXPECT_EQ(answer.head(), expected_head("HTTP/1.1 200 OK", "content-length: 16\r\n"));
  EXPECT_EQ(answer.body(), "odd headers body");
}

// The method is not passed on: the upstream sees GET in each case. That is why even HEAD is
// answered with a body here, which an ordinary HTTP client would not expect.
TEST_F(MediaProxy, AnswersAnyMethodLikeAGetWithTheFullBody) {
  const struct {
    std::string method;
    std::string extra;
  } cases[] = {
      {"POST", "Content-Length: 11\r\n"},
      {"HEAD", ""},
      {"DELETE", ""},
  };
  for (const auto& c : cases) {
    const std::size_t before = log_size();
    std::string request = proxy_request(port_, url_of("/media/ok"), c.extra, c.method);
    // Exactly the 11 bytes announced by Content-Length. The reset check below matters most for
    // this case, because closing a socket with unread input can reset the connection and cost the
    // client part of its answer.
    if (c.method == "POST") request += "hello world";
    const Answer answer = http_exchange(port_, request);
    EXPECT_FALSE(answer.reset) << c.method;
    EXPECT_EQ(answer.head(),
              expected_head("HTTP/1.1 200 OK", "content-type: image/png\r\ncontent-length: 15\r\n"))
        << c.method;
    EXPECT_EQ(answer.body(), "kivo media body") << c.method;
    const nlohmann::json log = upstream_log(before);
    ASSERT_EQ(log.size(), 1u) << c.method;
    EXPECT_EQ(log[0]["method"], "GET") << c.method;
  }
}

TEST_F(MediaProxy, APostWithABodyGetsTheWholeAnswerEvenWhenReadLate) {
  // The request body is never read by the proxy; the answer must still arrive whole, also when
  // the client starts reading only after the upstream transfer has ended.
  std::string request = proxy_request(port_, url_of("/media/file"),
                                      "Content-Length: 11\r\nRange: bytes=0-1048575\r\n", "POST");
  request += "hello world";
  const std::size_t index = log_size();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port_});
  asio::write(socket, asio::buffer(request));
  // Start reading only after the upstream has sent everything and the proxy has had a moment to
  // pass it on and close.
  wait_for_entry(index, [](const nlohmann::json& e) { return e["finished"].get<bool>(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string answer;
  asio::error_code ec;
  // Reads until the connection ends. A clean close reports eof, while a reset would report a
  // different error, so the check below tells the two apart.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // The range 0-1048575 includes both ends, which makes 1048576 bytes. The 4 skips the empty
  // line's "\r\n\r\n", where body points.
  EXPECT_EQ(answer.size() - body - 4, 1048576u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 1 MiB each.
  EXPECT_TRUE(answer.substr(body + 4) == file_bytes(0, 1048576));
}

TEST_F(MediaProxy, RelaysOnlyUrlsThatBeginWithTheServiceBaseAndASlash) {
  const std::string base = upstream().base_url;
  const std::string port = std::to_string(upstream().https_port);
  // Each entry differs from the allowed prefix in one way: other host, other scheme, scheme in
  // capitals, other port, no slash after the base, and the base used as user info. In the "@" case
  // the text before it only looks like the host; the real host is 127.0.0.2.
  const std::string refused[] = {
      "https://127.0.0.2:" + port + "/media/ok",
      "http://127.0.0.1:" + port + "/media/ok",
      "HTTPS://127.0.0.1:" + port + "/media/ok",
      "https://127.0.0.1:" + std::to_string(upstream().control_port) + "/log",
      base,
      base + "@127.0.0.2/media/ok",
      "",
  };
  const std::size_t before = log_size();
  for (const std::string& url : refused) {
    const Answer answer = http_exchange(port_, proxy_request(port_, url));
    EXPECT_EQ(answer.bytes, net::kMediaRefusal) << url;
  }
  EXPECT_EQ(log_size(), before) << "a refused request reached the upstream";

  // The base plus a slash is the shortest URL that passes, so it marks the boundary against the
  // bare base refused above.
  const Answer root = http_exchange(port_, proxy_request(port_, base + "/"));
  EXPECT_EQ(root.head(),
            expected_head("HTTP/1.1 200 OK", "content-type: text/plain\r\ncontent-length: 4\r\n"));
  EXPECT_EQ(root.body(), "root");
}

// The second url parameter names a different path, so the upstream's log shows which one was used.
// The key comes last, which also shows that a repeated parameter does not hide it.
TEST_F(MediaProxy, UsesTheFirstUrlParameterUpToTheFirstAmpersand) {
  const std::string request = "GET /media?url=" + encode_component(url_of("/media/ok")) +
                              "&url=" + encode_component(url_of("/media/private")) +
                              "&key=" + media_proxy_key() +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  const std::size_t before = log_size();
  const Answer answer = http_exchange(port_, request);
  EXPECT_EQ(answer.body(), "kivo media body");
  const nlohmann::json log = upstream_log(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["url"], "/media/ok");
}

// The base is sent as it is and the rest escaped, with the slash in both hex cases.
// "%3Fcode%3D404" has to become "?code=404" before the request goes upstream; the 404 status
// proves that the upstream saw a real query.
TEST_F(MediaProxy, DecodesPercentEscapesInTheUrlValue) {
  const std::string request = "GET /media?url=" + upstream().base_url +
                              "%2Fmedia%2fstatus%3Fcode%3D404&key=" + media_proxy_key() +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
  const std::size_t before = log_size();
  const Answer answer = http_exchange(port_, request);
  EXPECT_NE(answer.head().find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << answer.bytes;
  const nlohmann::json log = upstream_log(before);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["url"], "/media/status?code=404");
}

TEST_F(MediaProxy, AnswersBadGatewayWhenBothAttemptsFail) {
  const std::size_t before = log_size();
  // The upstream closes without an answer, so no head has been relayed yet and the proxy can still
  // send its own 502.
  const Answer hangup = http_exchange(port_, proxy_request(port_, url_of("/media/hangup")));
  EXPECT_EQ(hangup.bytes, net::kMediaUpstreamFailure);
  // The first attempt and one more, directly (the client may itself retry a pooled connection).
  EXPECT_GE(upstream_log(before).size(), 2u);

  // A Range value that is not visible ASCII fails both attempts before anything is sent.
  const std::size_t before_range = log_size();
  // The bytes C3 A9 are valid UTF-8, so the request head itself is accepted. The value fails
  // later, when the upstream request is made, which is why the answer is the 502 and not the 400
  // refusal.
  const Answer bad_range = http_exchange(
      port_, proxy_request(port_, url_of("/media/file"), "Range: bytes=0-\xC3\xA9\r\n"));
  EXPECT_EQ(bad_range.bytes, net::kMediaUpstreamFailure);
  EXPECT_EQ(log_size(), before_range);
}

// The head has already promised 100000 bytes when the upstream breaks off, so the status can no
// longer change. The client gets the 30000 bytes that arrived and then the end of the connection;
// the gap between the two numbers is its sign of failure.
TEST_F(MediaProxy, AnUpstreamBodyThatBreaksOffEndsTheAnswerShort) {
  const Answer answer = http_exchange(port_, proxy_request(port_, url_of("/media/broken")));
  EXPECT_EQ(answer.head(),
            expected_head("HTTP/1.1 200 OK",
                          "content-type: application/octet-stream\r\ncontent-length: 100000\r\n"));
  EXPECT_EQ(answer.body(), file_bytes(0, 30000));
}

// Reads the answer's head from a connection, leaving the body unread.
std::string read_head(tcp::socket& socket, std::string& buffer) {
  // read_until may take in more than it was asked for, and n counts only up to the end of the
  // empty line. Body bytes that came along stay in buffer, and callers must count them as part of
  // the body.
  const std::size_t n = asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n");
  std::string head = buffer.substr(0, n);
  buffer.erase(0, n);
  return head;
}

TEST_F(MediaProxy, AClientThatGoesAwayStopsTheUpstreamTransfer) {
  constexpr std::size_t kSize = std::size_t{1} << 30;
  const std::size_t index = log_size();
  asio::io_context io;
  {
    // The inner scope closes this socket while most of the 1 GiB body is still to come, which is
    // the event under test.
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    asio::write(socket, asio::buffer(proxy_request(
                            port_, url_of("/media/large?size=" + std::to_string(kSize)))));
    std::string buffer;
    EXPECT_NE(read_head(socket, buffer).find("content-length: 1073741824\r\n"), std::string::npos);
    asio::read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(1 << 20));
  }
  // "closed" without "finished" means the upstream lost its connection before it had sent
  // everything. Checking that sent is below kSize confirms that the proxy did not go on fetching
  // for nobody.
  const nlohmann::json entry =
      wait_for_entry(index, [](const nlohmann::json& e) { return e["closed"].get<bool>(); });
  EXPECT_FALSE(entry["finished"].get<bool>());
  EXPECT_LT(entry["sent"].get<std::size_t>(), kSize);
}

TEST_F(MediaProxy, ASlowReaderHoldsBackTheUpstreamInsteadOfFillingMemory) {
  constexpr std::size_t kSize = std::size_t{256} << 20;
  const std::size_t index = log_size();
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port_});
  asio::write(socket, asio::buffer(proxy_request(
                          port_, url_of("/media/large?size=" + std::to_string(kSize)))));
  std::string buffer;
  read_head(socket, buffer);
  // Wait until the upstream has stopped sending: every buffer on the way is full.
  std::size_t last = 0;
  // Four samples in a row with the same non-zero count, 50 ms apart, are taken as a standstill.
  // Any growth starts the count again, and 400 rounds bound the wait at somewhat over 20 seconds.
  for (int stable = 0, i = 0; stable < 4 && i < 400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t sent =
        wait_for_entry(index, [](const nlohmann::json&) { return true; })["sent"];
    stable = sent == last && sent > 0 ? stable + 1 : 0;
    last = sent;
  }
  // A quarter of 256 MiB is 64 MiB, which leaves ample room for socket buffers. A proxy that
  // stored the body for its slow client would go past it.
  EXPECT_LT(last, kSize / 4) << "the upstream sent " << last << " bytes to a reader that read none";

  // Reading on gets the whole body, in order.
  std::size_t received = buffer.size();
  // Starts from the bytes read_head() left in buffer, or the total would fall short of kSize. The
  // loop ends on the first error, which has to be eof.
  std::array<char, 1 << 16> chunk;
  asio::error_code ec;
  while (!ec) received += socket.read_some(asio::buffer(chunk), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(received, kSize);
}

// Each client asks for its own 64 KiB piece, and the extra 17 * i keeps the starts off round
// boundaries: client 1 starts at 65553, client 31 at 2032143. A body mixed up between connections
// would not equal the expected bytes.
TEST_F(MediaProxy, ServesConcurrentRangeRequests) {
  constexpr int kClients = 32;
  std::vector<std::thread> threads;
  std::atomic<int> correct{0};
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop changes it while threads run. The shared counter is
    // atomic and is compared after all threads have been joined.
    threads.emplace_back([&, i] {
      const std::size_t start = static_cast<std::size_t>(i) * 65536 + 17 * i;
      const Answer answer =
          http_exchange(port_, proxy_request(port_, url_of("/media/file"),
                                             "Range: bytes=" + std::to_string(start) + "-" +
                                                 std::to_string(start + 65535) + "\r\n"));
      if (answer.body() == file_bytes(start, 65536)) ++correct;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(correct.load(), kClients);
}

// --- Hardening: who may use the proxy, and what a misbehaving client costs -----------------------

void expect_normal_request_served(std::uint16_t port) {
  // Used while or after another connection misbehaves, to show that the proxy still relays for
  // everyone else.
  const Answer answer = http_exchange(port, proxy_request(port, url_of("/media/ok")));
  EXPECT_EQ(answer.body(), "kivo media body");
}

TEST_F(MediaProxy, RefusesRequestsWithoutTheRightKeyOrHost) {
  const std::string encoded = encode_component(url_of("/media/ok"));
  const std::string key = media_proxy_key();
  std::string wrong_key = key;
  // Picks a last character that is sure to differ from the real one, so the key has the right
  // length and is wrong in a single place.
  wrong_key.back() = wrong_key.back() == '0' ? '1' : '0';
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // The first four vary the key: absent, wrong, cut to 16 characters, one character too long. The
  // other five carry the right key and vary Host: absent, another name twice, the wrong port, and
  // the correct line sent twice, which is refused because exactly one is allowed.
  const std::string refused[] = {
      "GET /media?url=" + encoded + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /media?url=" + encoded + "&key=" + wrong_key + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /media?url=" + encoded + "&key=" + key.substr(0, 16) + " HTTP/1.1\r\n" + host + "\r\n",
      "GET /media?url=" + encoded + "&key=" + key + "0 HTTP/1.1\r\n" + host + "\r\n",
      "GET /media?url=" + encoded + "&key=" + key + " HTTP/1.1\r\n\r\n",
      "GET /media?url=" + encoded + "&key=" + key +
          " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n",
      "GET /media?url=" + encoded + "&key=" + key +
          " HTTP/1.1\r\nHost: rebound.test:" + std::to_string(port_) + "\r\n\r\n",
      "GET /media?url=" + encoded + "&key=" + key +
          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n\r\n",
      "GET /media?url=" + encoded + "&key=" + key + " HTTP/1.1\r\n" + host + host + "\r\n",
  };
  const std::size_t before = log_size();
  for (const std::string& request : refused) {
    EXPECT_EQ(http_exchange(port_, request).bytes, net::kMediaRefusal) << request;
  }
  EXPECT_EQ(log_size(), before) << "a refused request reached the upstream";
}

TEST_F(MediaProxy, RefusesOverlongHeaderLinesAndTooManyHeaders) {
  // 9000 characters exceed the 8192-byte line limit.
  const std::string long_line = "X-Long: " + std::string(9000, 'a') + "\r\n";
  std::string many;
  // Together with the Host line, 101 extra headers make 102, over the limit of 100; the 99 below
  // make exactly 100.
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  std::string hundred;
  for (int i = 0; i < 99; ++i) hundred += "X-" + std::to_string(i) + ": v\r\n";
  const std::size_t before = log_size();
  EXPECT_EQ(http_exchange(port_, proxy_request(port_, url_of("/media/ok"), long_line)).bytes,
            net::kMediaRefusal);
  EXPECT_EQ(http_exchange(port_, proxy_request(port_, url_of("/media/ok"), many)).bytes,
            net::kMediaRefusal);
  EXPECT_EQ(log_size(), before);
  // With the Host line, 100 header lines in all: still served.
  EXPECT_EQ(http_exchange(port_, proxy_request(port_, url_of("/media/ok"), hundred)).body(),
            "kivo media body");
}

TEST_F(MediaProxy, AnEndlessRequestLineCostsOnlyItsOwnConnection) {
  asio::io_context io;
  tcp::socket flood(io);
  flood.connect({asio::ip::address_v4::loopback(), port_});
  // 15 + 4096 = 4111 bytes with no line end: still under the 8192-byte limit, so at this point the
  // proxy is waiting for more.
  asio::write(flood, asio::buffer("GET /media?url=" + std::string(4096, 'a')));
  // While that line is still being sent, other clients are served.
  expect_normal_request_served(port_);

  const std::string more(4096, 'a');
  asio::error_code ec;
  std::size_t written = 0;
  // A write fails once the proxy has closed the connection. That can take several writes, since
  // the socket buffers accept data first; the 64 MiB cap ends the loop if the proxy keeps reading.
  while (!ec && written < (std::size_t{64} << 20)) {
    written += asio::write(flood, asio::buffer(more), ec);
  }
  EXPECT_TRUE(ec) << "the proxy kept reading a request line of " << written << " bytes";
  std::array<char, 256> answer;
  const std::size_t n = flood.read_some(asio::buffer(answer), ec);
  EXPECT_EQ(n, 0u) << "nothing is answered to a request line over the limit";
  expect_normal_request_served(port_);
}

// The two idle connections differ in one point: slow has sent its request line and gets the
// refusal, silent has sent nothing and gets no answer at all. A proxy of its own with a limit of
// 1.5 seconds keeps the test short.
TEST(MediaProxyHeadTime, ASlowHeadIsRefusedAndASilentConnectionClosedWhileOthersAreServed) {
  net::MediaProxyOptions options;
  options.head_time_limit = std::chrono::milliseconds(1500);
  const std::uint16_t port = start_proxy(options);

  asio::io_context io;
  tcp::socket slow(io), silent(io);
  slow.connect({asio::ip::address_v4::loopback(), port});
  silent.connect({asio::ip::address_v4::loopback(), port});
  const std::string request = proxy_request(port, url_of("/media/ok"));
  // Everything but the final empty line.
  asio::write(slow, asio::buffer(request.substr(0, request.size() - 2)));

  expect_normal_request_served(port);

  std::string slow_answer;
  asio::error_code ec;
  asio::read(slow, asio::dynamic_buffer(slow_answer), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(slow_answer, net::kMediaRefusal);

  std::string silent_answer;
  asio::read(silent, asio::dynamic_buffer(silent_answer), ec);
  // Either way of closing is accepted here; what matters is that no byte was sent.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_EQ(silent_answer, "");
}

// Pins the defaults that other tests rely on, such as the 9000-byte header line and the 99 extra
// headers.
TEST(MediaProxyHeadTime, DefaultsToTenSecondsAnd8KiBLinesAnd100Headers) {
  const net::MediaProxyOptions options;
  EXPECT_EQ(options.head_time_limit, std::chrono::seconds(10));
  EXPECT_EQ(options.limits.max_line_bytes, 8192u);
  EXPECT_EQ(options.limits.max_header_lines, 100u);
}

}  // namespace
}  // namespace kivo::test

// The upstream has to run before any test asks for its URL or log, so it is started first. The
// result is kept in a variable so that the upstream can be stopped before the process returns it.
int main(int argc, char** argv) {
  kivo::test::start_upstream();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  kivo::test::stop_upstream();
  return result;
}

#include "shell/net/http_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/net/net_test_env.h"
#include "tests/support/run_sync.h"

namespace kivo::net {
namespace {

using kivo::testing::parse_echo;
using kivo::testing::run_sync;
using kivo::testing::server;

struct Got {
  std::uint16_t status;
  std::string body;
  ResponseHead head;
};

Got get(HttpClient& client, std::string url, std::vector<Header> headers = {}) {
  return run_sync([&]() -> asio::awaitable<Got> {
    Request r;
    r.url = url;
    r.headers = headers;
    r.time_limit = std::chrono::seconds(30);
    Response response = co_await client.send(std::move(r));
    std::string body = co_await read_all(*response.body);
    co_return Got{response.head.status, std::move(body), std::move(response.head)};
  }());
}

std::string encode(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

TEST(HttpClient, SendsItsFixedHeadersAndLowerCasesResponseHeaders) {
  const Got got = get(default_client(), server().url("/echo"));
  ASSERT_EQ(got.status, 200);
  const auto echo = parse_echo(got.body);
  EXPECT_EQ(echo.one("user-agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) KIVO-Messenger/0.1.0");
  EXPECT_EQ(echo.one("accept"), "*/*");
  EXPECT_EQ(echo.one("accept-encoding"), "<absent>");
  EXPECT_EQ(echo.one("connection"), "<absent>");  // HTTP/1.1 keep-alive is the default
  EXPECT_EQ(got.head.first("content-type"), "application/json");
  EXPECT_EQ(got.head.first("Content-Type"), std::nullopt);
}

TEST(HttpClient, ARequestsOwnAcceptReplacesTheDefault) {
  const auto echo =
      parse_echo(get(default_client(), server().url("/echo"), {{"Accept", "text/html"}}).body);
  EXPECT_EQ(echo.all("accept"), std::vector<std::string>{"text/html"});
}

TEST(HttpClient, KeepsAuthorizationOnRedirectsWithinTheOrigin) {
  const std::string target = "/echo?after=redirect";
  const Got got = get(default_client(), server().url("/redirect?to=" + encode(target)),
                      {{"authorization", "Bearer secret"}});
  ASSERT_EQ(got.status, 200);
  const auto echo = parse_echo(got.body);
  EXPECT_EQ(echo.value.at("url"), target);
  EXPECT_EQ(echo.one("authorization"), "Bearer secret");
}

TEST(HttpClient, DropsAuthorizationAndCookiesWhenARedirectLeavesTheOrigin) {
  // Another port, and another host name for the same address: both are other origins.
  const std::vector<std::string> elsewhere = {
      server().url2("/echo"),
      "https://localhost:" + std::to_string(server().port()) + "/echo",
  };
  for (const std::string& target : elsewhere) {
    const Got got =
        get(default_client(), server().url("/redirect?to=" + encode(target)),
            {{"authorization", "Bearer secret"}, {"Cookie", "mine=1"}, {"X-Other", "kept"}});
    ASSERT_EQ(got.status, 200) << target;
    const auto echo = parse_echo(got.body);
    EXPECT_EQ(echo.one("authorization"), "<absent>") << target;
    EXPECT_EQ(echo.one("cookie"), "<absent>") << target;
    EXPECT_EQ(echo.one("x-other"), "kept") << target;
  }
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  std::string url = server().url("/echo");
  for (int i = 0; i < 11; ++i) url = server().url("/redirect?to=" + encode(url));
  EXPECT_THROW(get(default_client(), url), HttpFailure);
  // Ten are fine.
  url = server().url("/echo");
  for (int i = 0; i < 10; ++i) url = server().url("/redirect?to=" + encode(url));
  EXPECT_EQ(get(default_client(), url).status, 200);
}

TEST(HttpClient, EachClientHasItsOwnCookieJar) {
  auto first = build_http_client(false);
  auto second = build_http_client(false);
  ASSERT_EQ(get(*first, server().url("/set-cookie?v=one")).status, 200);
  EXPECT_EQ(parse_echo(get(*first, server().url("/echo")).body).one("cookie"), "kivo=one");
  EXPECT_EQ(parse_echo(get(*second, server().url("/echo")).body).one("cookie"), "<absent>");
  ASSERT_EQ(get(*second, server().url("/set-cookie?v=two")).status, 200);
  EXPECT_EQ(parse_echo(get(*first, server().url("/echo")).body).one("cookie"), "kivo=one");
  EXPECT_EQ(parse_echo(get(*second, server().url("/echo")).body).one("cookie"), "kivo=two");
}

TEST(HttpClient, RejectsHeaderValuesThatWouldSplitTheRequest) {
  EXPECT_THROW(get(default_client(), server().url("/echo"), {{"authorization", "a\r\nX-Evil: 1"}}),
               HttpFailure);
  EXPECT_THROW(get(default_client(), server().url("/echo"), {{"Bad Name", "x"}}), HttpFailure);
}

TEST(HttpClient, RefusesUrlsThatAreNotHttp) {
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    EXPECT_THROW(get(default_client(), url), HttpFailure) << url;
  }
}

TEST(HttpClient, RejectsAServerSignedByAnUntrustedCa) {
  const kivo::testing::TestPki other_pki;
  const kivo::testing::TestServer untrusted(other_pki);
  try {
    get(default_client(), untrusted.url("/echo"));
    FAIL() << "an unverified server was accepted";
  } catch (const HttpFailure& e) {
    EXPECT_NE(e.description().find("certificate"), std::string::npos) << e.description();
  }
}

TEST(HttpClient, ManyTransfersInFlightAtOnce) {
  constexpr int kCount = 40;
  auto results = run_sync([]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::future<std::string>> futures;
    for (int i = 0; i < kCount; ++i) {
      futures.push_back(asio::co_spawn(
          runtime_executor(),
          [i]() -> asio::awaitable<std::string> {
            Request r;
            r.url = server().url("/slow?ms=200&n=" + std::to_string(i));
            Response response = co_await default_client().send(std::move(r));
            co_await read_all(*response.body);
            co_return std::to_string(i);
          },
          asio::use_future));
    }
    std::vector<std::string> out;
    for (auto& f : futures) out.push_back(f.get());
    co_return out;
  }());
  EXPECT_EQ(results.size(), static_cast<std::size_t>(kCount));
}

// Finished handles are reused for the next request: nothing of one request (method, body, HEAD,
// time limit, what a dropped reader left behind) may carry over into the next.
TEST(HttpClient, ReusedTransfersCarryNothingOverFromTheLastRequest) {
  struct Step {
    std::string method;
    std::optional<std::string> body;
    std::string path;
    std::chrono::milliseconds time_limit;
    std::string sent_method;  // "" when the answer is not an echo
    std::string body_seen;    // what the server got
    bool expect_answer_body;
    bool times_out = false;
  };
  const std::vector<Step> steps = {
      {"HEAD", std::nullopt, "/echo", std::chrono::seconds(30), "", "", false},
      {"GET", std::nullopt, "/echo", std::chrono::seconds(30), "GET", "", true},
      {"POST", std::string("{\"a\":1}"), "/echo", std::chrono::milliseconds(600), "POST",
       "{\"a\":1}", true},
      // The 600 ms limit of the POST must not apply here (no limit at all).
      {"GET", std::nullopt, "/slow?ms=1200", std::chrono::milliseconds(0), "", "", true},
      {"PUT", std::string("x"), "/echo", std::chrono::seconds(30), "PUT", "x", true},
      {"GET", std::nullopt, "/echo", std::chrono::seconds(30), "GET", "", true},
      {"DELETE", std::nullopt, "/echo", std::chrono::seconds(30), "DELETE", "", true},
      {"GET", std::nullopt, "/echo", std::chrono::seconds(30), "GET", "", true},
      {"HEAD", std::nullopt, "/echo", std::chrono::seconds(30), "", "", false},
      {"GET", std::nullopt, "/echo", std::chrono::seconds(30), "GET", "", true},
      // One GET after another: the handle keeps what the last one set, and nothing of it may
      // stand where this request differs (the time limit, then the URL).
      {"GET", std::nullopt, "/echo?first", std::chrono::milliseconds(600), "GET", "", true},
      {"GET", std::nullopt, "/slow?ms=1200", std::chrono::milliseconds(0), "", "", true},
      {"GET", std::nullopt, "/slow?ms=1200", std::chrono::milliseconds(600), "", "", false, true},
      {"GET", std::nullopt, "/echo?second", std::chrono::seconds(30), "GET", "", true},
      {"GET", std::nullopt, "/echo?second", std::chrono::seconds(30), "GET", "", true},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Step& step : steps) {
      const auto [status, body] =
          run_sync([&]() -> asio::awaitable<std::pair<std::uint16_t, std::string>> {
            Request r;
            r.method = step.method;
            r.url = server().url(step.path);
            r.body = step.body;
            r.time_limit = step.time_limit;
            try {
              Response response = co_await default_client().send(std::move(r));
              std::string all = co_await read_all(*response.body);
              co_return std::make_pair(response.head.status, std::move(all));
            } catch (const HttpFailure&) {
              co_return std::make_pair(std::uint16_t{0}, std::string());
            }
          }());
      if (step.times_out) {
        EXPECT_EQ(status, 0) << step.path << " outlived its time limit";
        continue;
      }
      ASSERT_EQ(status, 200) << step.method << " " << step.path;
      EXPECT_EQ(!body.empty(), step.expect_answer_body) << step.method << " " << step.path;
      if (!step.sent_method.empty()) {
        const auto echo = parse_echo(body);
        EXPECT_EQ(echo.method(), step.sent_method);
        EXPECT_EQ(echo.body(), step.body_seen) << step.method;
        EXPECT_EQ(echo.value.at("url"), step.path);
      }
    }
    // A reader that goes away in the middle of a large body; the next round starts after it.
    run_sync([]() -> asio::awaitable<void> {
      Request r;
      r.url = server().url("/stream?id=reuse-" + std::to_string(std::rand()) +
                           "&size=" + std::to_string(64 * 1024 * 1024));
      Response response = co_await default_client().send(std::move(r));
      co_await response.body->next();
    }());
  }
}

// A body given as pieces goes out as their bytes joined, on a reused handle as on a new one; after
// a redirect that keeps the method it goes out again from its start; and the next requests on the
// handle send nothing of it.
TEST(HttpClient, ABodyOfPiecesGoesOutWholeAndAgainAfterARedirect) {
  std::string large(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 13) % 256);
  const auto piece = [](std::string text) {
    return std::make_shared<const std::string>(std::move(text));
  };
  const std::vector<std::shared_ptr<const std::string>> pieces = {piece("head|"), piece(""),
                                                                  piece(large), piece("|tail")};
  const std::string joined = "head|" + large + "|tail";
  struct Step {
    std::string method;
    std::string path;
    bool pieces;
    std::optional<std::string> body;
    std::string body_seen;
    std::string sent_method;
  };
  const std::string keep = "/redirect?status=307&to=" + encode("/echo?kept");
  const std::vector<Step> steps = {
      {"POST", "/echo", true, std::nullopt, joined, "POST"},
      {"POST", keep, true, std::nullopt, joined, "POST"},
      {"PUT", "/redirect?status=308&to=" + encode("/echo?put"), true, std::nullopt, joined, "PUT"},
      {"GET", "/echo", false, std::nullopt, "", "GET"},
      {"POST", "/echo", false, std::string("plain"), "plain", "POST"},
      {"POST", "/echo", true, std::nullopt, joined, "POST"},
      {"DELETE", "/echo", false, std::nullopt, "", "DELETE"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Step& step : steps) {
      const WholeResponse answer = run_sync([&]() -> asio::awaitable<WholeResponse> {
        Request r;
        r.method = step.method;
        r.url = server().url(step.path);
        r.body = step.body;
        if (step.pieces) r.body_pieces = pieces;
        r.time_limit = std::chrono::seconds(30);
        co_return co_await default_client().fetch(std::move(r));
      }());
      ASSERT_EQ(answer.status, 200) << step.method << " " << step.path;
      const auto echo = parse_echo(answer.body);
      EXPECT_EQ(echo.method(), step.sent_method) << step.path;
      const std::string seen = echo.body();
      EXPECT_EQ(seen.size(), step.body_seen.size()) << step.method << " " << step.path;
      EXPECT_TRUE(seen == step.body_seen) << step.method << " " << step.path;
    }
  }
}

WholeResponse fetch_whole(HttpClient& client, std::string url, std::vector<Header> headers = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return run_sync([&]() -> asio::awaitable<WholeResponse> {
    Request r;
    r.url = url;
    r.headers = headers;
    r.time_limit = limit;
    co_return co_await client.fetch(std::move(r));
  }());
}

TEST(HttpClient, FetchGivesTheFinalStatusAndTheWholeBody) {
  const std::string target = "/echo?after=redirect";
  const WholeResponse got =
      fetch_whole(default_client(), server().url("/redirect?to=" + encode(target)));
  ASSERT_EQ(got.status, 200);
  EXPECT_FALSE(got.body_failure);
  EXPECT_EQ(parse_echo(got.body).value.at("url"), target);

  const WholeResponse missing = fetch_whole(default_client(), server().url("/status/404"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "status 404");
}

TEST(HttpClient, FetchTellsAFailureBeforeTheHeadFromABodyThatBrokeOff) {
  // Nothing of the answer arrived: thrown, so the caller may try again.
  EXPECT_THROW(fetch_whole(default_client(), server().url("/slow?ms=3000"), {},
                           std::chrono::milliseconds(500)),
               HttpFailure);
  EXPECT_THROW(fetch_whole(default_client(), server().url("/echo"), {{"Bad Name", "x"}}),
               HttpFailure);
  // The head came, the body did not finish in time.
  const WholeResponse cut = fetch_whole(default_client(), server().url("/drip?ms=3000"), {},
                                        std::chrono::milliseconds(500));
  EXPECT_EQ(cut.status, 200);
  ASSERT_TRUE(cut.body_failure);
  EXPECT_EQ(cut.body_failure->rfind("Timeout was reached", 0), 0u) << *cut.body_failure;
  EXPECT_TRUE(cut.body.empty());
}

// While one transfer waits on a slow server, requests started alongside it (one at a time, and
// several from the same round of results) go out at once instead of waiting for its next event.
TEST(HttpClient, RequestsStartedBesideAWaitingTransferGoOutAtOnce) {
  auto slow = asio::co_spawn(
      runtime_executor(),
      []() -> asio::awaitable<WholeResponse> {
        Request r;
        r.url = server().url("/slow?ms=6000");
        co_return co_await default_client().fetch(std::move(r));
      }(),
      asio::use_future);
  const auto echoed = [](const WholeResponse& got) {
    return got.status == 200 ? parse_echo(got.body).value.at("url").get<std::string>() : "";
  };
  for (int i = 0; i < 5; ++i) {
    const std::string target = "/echo?one=" + std::to_string(i);
    EXPECT_EQ(echoed(fetch_whole(default_client(), server().url(target))), target);
  }
  for (int round = 0; round < 3; ++round) {
    const auto targets = run_sync([round]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::future<WholeResponse>> batch;
      for (int i = 0; i < 8; ++i) {
        batch.push_back(asio::co_spawn(
            runtime_executor(),
            [round, i]() -> asio::awaitable<WholeResponse> {
              Request r;
              r.url =
                  server().url("/echo?round=" + std::to_string(round) + "&n=" + std::to_string(i));
              co_return co_await default_client().fetch(std::move(r));
            },
            asio::use_future));
      }
      std::vector<std::string> out;
      for (auto& f : batch) out.push_back(parse_echo(f.get().body).value.at("url"));
      co_return out;
    }());
    ASSERT_EQ(targets.size(), 8u);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(targets[i], "/echo?round=" + std::to_string(round) + "&n=" + std::to_string(i));
    }
  }
  // None of them waited for the slow answer.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow.get().status, 200);
}

// Connections opened for a burst of requests stay open for the next burst, instead of being
// closed as the burst winds down (each new HTTPS connection costs a handshake).
TEST(HttpClient, ConnectionsOfABurstServeTheNextBurst) {
  constexpr int kBurst = 16;
  // A client of its own, so that no connection from another test is in its cache.
  const std::shared_ptr<HttpClient> client = build_http_client(true);
  std::vector<std::set<int>> peers;
  for (int round = 0; round < 3; ++round) {
    peers.push_back(run_sync([client]() -> asio::awaitable<std::set<int>> {
      std::vector<std::future<WholeResponse>> burst;
      for (int i = 0; i < kBurst; ++i) {
        burst.push_back(asio::co_spawn(
            runtime_executor(),
            [client]() -> asio::awaitable<WholeResponse> {
              Request r;
              r.url = server().url("/echo");
              co_return co_await client->fetch(std::move(r));
            },
            asio::use_future));
      }
      std::set<int> ports;
      for (auto& f : burst) ports.insert(parse_echo(f.get().body).value.at("peer").get<int>());
      co_return ports;
    }()));
  }
  for (int round = 1; round < 3; ++round) {
    for (const int port : peers[round]) {
      EXPECT_TRUE(peers[0].count(port) > 0) << "round " << round << " opened a new connection";
    }
  }
}

// A kept connection that the server closes while nobody uses it costs nothing until the next
// request, which then goes out on a new connection.
TEST(HttpClient, AnIdleConnectionClosedByTheServerIsLetGoQuietly) {
  const std::shared_ptr<HttpClient> client = build_http_client(true);
  const auto first = fetch_whole(*client, server().url("/hang-up-after?ms=50"));
  ASSERT_EQ(first.status, 200);
  const int first_port = parse_echo(first.body).value.at("peer").get<int>();

  const auto cpu_seconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // The closed socket stays readable: watching it all the while would keep a core busy.
  EXPECT_LT(cpu_seconds() - before, 0.2);

  const auto second = fetch_whole(*client, server().url("/echo"));
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(parse_echo(second.body).value.at("peer").get<int>(), first_port);
}

TEST(HttpClient, EveryRequestSendsExactlyItsOwnHeaders) {
  // Requests in a row alike but for one header, or with one more or one fewer, through both ways
  // of sending.
  const std::vector<std::vector<Header>> sets = {
      {{"X-Kivo", "one"}, {"authorization", "Bearer a"}},
      {{"X-Kivo", "one"}, {"authorization", "Bearer a"}},
      {{"X-Kivo", "one"}, {"authorization", "Bearer b"}},
      {{"X-Kivo", "one"}},
      {{"X-Kivo", "one"}, {"authorization", "Bearer a"}, {"X-Extra", ""}},
      {{"X-Kivo", "one"}, {"authorization", "Bearer a"}},
  };
  for (int way = 0; way < 2; ++way) {
    for (const auto& headers : sets) {
      const std::string body =
          way == 0 ? fetch_whole(default_client(), server().url("/echo"), headers).body
                   : get(default_client(), server().url("/echo"), headers).body;
      const auto echo = parse_echo(body);
      std::string authorization = "<absent>";
      std::string extra = "<absent>";
      for (const Header& h : headers) {
        if (h.name == "authorization") authorization = h.value;
        if (h.name == "X-Extra") extra = h.value;
      }
      EXPECT_EQ(echo.one("x-kivo"), "one");
      EXPECT_EQ(echo.one("authorization"), authorization) << way;
      EXPECT_EQ(echo.one("x-extra"), extra) << way;
    }
  }
}

TEST(HttpClient, CommonHeadersGoFirstAndAreCheckedLikeTheRest) {
  using List = std::shared_ptr<const std::vector<Header>>;
  const auto list = [](std::vector<Header> headers) {
    return std::make_shared<const std::vector<Header>>(std::move(headers));
  };
  const auto send = [](List common, std::vector<Header> own) {
    return run_sync([&]() -> asio::awaitable<WholeResponse> {
      Request r;
      r.url = server().url("/echo");
      r.common_headers = std::move(common);
      r.headers = std::move(own);
      co_return co_await default_client().fetch(std::move(r));
    }());
  };
  // Names of the X- headers as they arrived, in order.
  const auto arrived = [](const WholeResponse& answer) {
    std::vector<std::string> names;
    const auto raw = parse_echo(answer.body).value.at("headers");
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
      const std::string name = raw[i];
      if (name.rfind("X-", 0) == 0) names.push_back(name + "=" + raw[i + 1].get<std::string>());
    }
    return names;
  };
  const std::vector<std::string> first = {"X-A=1", "X-B=2", "X-C=3"};
  const List common = list({{"X-A", "1"}, {"X-B", "2"}});
  EXPECT_EQ(arrived(send(common, {{"X-C", "3"}})), first);
  EXPECT_EQ(arrived(send(common, {{"X-C", "3"}})), first);
  // Another common list with the same own headers: nothing of the first list stays.
  const std::vector<std::string> second = {"X-A=9", "X-C=3"};
  EXPECT_EQ(arrived(send(list({{"X-A", "9"}}), {{"X-C", "3"}})), second);
  // A list that failed the check fails it every time it comes back (asked twice in a row on one
  // thread, where a check remembered would show).
  const List split = list({{"X-A", "1\r\nX-Evil: 1"}});
  const int refused = run_sync([&]() -> asio::awaitable<int> {
    int count = 0;
    for (int i = 0; i < 2; ++i) {
      Request r;
      r.url = server().url("/echo");
      r.common_headers = split;
      try {
        co_await default_client().fetch(std::move(r));
      } catch (const HttpFailure&) {
        ++count;
      }
    }
    co_return count;
  }());
  EXPECT_EQ(refused, 2);
  EXPECT_THROW(send(list({{"Bad Name", "1"}}), {}), HttpFailure);
  // The own headers are checked whatever the common list.
  EXPECT_THROW(send(common, {{"X-C", "3\nX-Evil: 1"}}), HttpFailure);
}

// Polls the server's record of a stream until `done` holds for it, or gives up after a while.
nlohmann::json wait_for_stream(const std::string& id,
                               const std::function<bool(const nlohmann::json&)>& done) {
  nlohmann::json last;
  for (int i = 0; i < 300; ++i) {
    last = nlohmann::json::parse(get(default_client(), server().url("/progress?id=" + id)).body);
    if (done(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

// Starts the test server's stream `id` of `size` bytes (byte i is i % 251) on `client`.
Response open_stream(HttpClient& client, const std::string& id, std::size_t size) {
  Request r;
  r.url = server().url("/stream?id=" + id + "&size=" + std::to_string(size));
  return run_sync(client.send(std::move(r)));
}

TEST(HttpClient, ASlowReaderPausesTheTransferAndStillGetsEveryByte) {
  constexpr std::size_t kSize = 128 * 1024 * 1024;
  auto client = build_http_client(false);
  Response response = open_stream(*client, "slow", kSize);
  ASSERT_EQ(response.head.status, 200);
  const std::optional<std::string> first = run_sync(response.body->next());
  ASSERT_TRUE(first.has_value());

  // The server writes only as fast as the socket drains; with nobody reading, it has to stall
  // after little more than the socket buffers.
  std::size_t previous = 0;
  const auto stalled = wait_for_stream("slow", [&](const nlohmann::json& p) {
    if (p.is_null()) return false;
    const std::size_t written = p.at("written");
    const bool same = written == previous;
    previous = written;
    return same && written > 0;
  });
  EXPECT_FALSE(stalled.at("ended").get<bool>());
  EXPECT_LT(stalled.at("written").get<std::size_t>(), kSize / 4);

  // Reading on resumes the transfer; every byte arrives, in order.
  const auto [total, in_order] = run_sync([&]() -> asio::awaitable<std::pair<std::size_t, bool>> {
    std::size_t position = 0;
    bool ordered = true;
    std::optional<std::string> piece = first;
    while (piece) {
      for (const char c : *piece) {
        ordered = ordered && static_cast<unsigned char>(c) == position % 251;
        ++position;
      }
      piece = co_await response.body->next();
    }
    co_return std::pair{position, ordered};
  }());
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(
      wait_for_stream("slow", [](const nlohmann::json& p) { return p.at("ended").get<bool>(); })
          .at("ended")
          .get<bool>());
}

TEST(HttpClient, PiecesHandedBackAreReceivedIntoAgainWithNothingLeftOver) {
  constexpr std::size_t kSize = 48 * 1024 * 1024;
  auto client = build_http_client(false);
  Response response = open_stream(*client, "give-back", kSize);
  ASSERT_EQ(response.head.status, 200);
  struct Outcome {
    std::size_t total = 0;
    bool in_order = true;
    int reused = 0;
  };
  // Each piece goes back with room for 3 MiB, more than the client ever reserves itself, so a
  // piece with that much room is one received into memory handed back.
  constexpr std::size_t kRoom = 3 * 1024 * 1024;
  const Outcome got = run_sync([&]() -> asio::awaitable<Outcome> {
    Outcome o;
    while (std::optional<std::string> piece = co_await response.body->next()) {
      if (piece->capacity() >= kRoom) ++o.reused;
      for (const char c : *piece) {
        o.in_order = o.in_order && static_cast<unsigned char>(c) == o.total % 251;
        ++o.total;
      }
      piece->reserve(kRoom);
      response.body->give_back(std::move(*piece));
    }
    co_return o;
  }());
  EXPECT_EQ(got.total, kSize);
  EXPECT_TRUE(got.in_order);
  EXPECT_GT(got.reused, 0);
}

TEST(HttpClient, DroppingTheBodyAbortsTheTransfer) {
  constexpr std::size_t kSize = 256 * 1024 * 1024;
  {
    Response response = open_stream(default_client(), "dropped", kSize);
    ASSERT_EQ(response.head.status, 200);
    ASSERT_TRUE(run_sync(response.body->next()).has_value());
  }
  const auto state = wait_for_stream(
      "dropped", [](const nlohmann::json& p) { return p.at("closed").get<bool>(); });
  EXPECT_TRUE(state.at("closed").get<bool>());
  EXPECT_FALSE(state.at("ended").get<bool>());
}

}  // namespace
}  // namespace kivo::net

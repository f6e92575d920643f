/*
 * Runs kivo_fetch against the test server and checks both sides: what the server echoes back as
 * received, and the response or error text the caller gets. Most tests go through fetch, which
 * blocks until the coroutine finishes, or fetch_error, which turns a CommandError into its
 * message. The last test goes through the bridge registry instead. The session token slot is
 * shared by the whole process, so tests that check it set a known value first.
 */
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "shell/bridge/errors.h"
#include "shell/bridge/registry.h"
#include "shell/config.h"
#include "shell/net/commands.h"
#include "shell/shared_state.h"
#include "tests/net/net_test_env.h"
#include "tests/support/run_sync.h"

namespace kivo::net {
namespace {

using bridge::CommandError;
using bridge::FetchResponse;
using bridge::HttpRequestArgs;
using kivo::testing::parse_echo;
using kivo::testing::run_sync;
using kivo::testing::server;

FetchResponse fetch(HttpRequestArgs args,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return run_sync(kivo_fetch(std::move(args), limit));
}

// A request that unexpectedly succeeds returns "<no error>", which then fails the caller's
// comparison and shows up in its output.
std::string fetch_error(HttpRequestArgs args, std::chrono::milliseconds limit) {
  try {
    fetch(std::move(args), limit);
  } catch (const CommandError& e) {
    return e.message();
  }
  return "<no error>";
}

TEST(KivoFetch, DefaultLimitsAreTwentyAndOneHundredTwentySeconds) {
  EXPECT_EQ(kFetchTimeLimit, std::chrono::seconds(20));
  EXPECT_EQ(kUploadTimeLimit, std::chrono::seconds(120));
}

TEST(KivoFetch, SendsTheServiceHeadersInOrder) {
  // The blanks around the token must be gone from the authorization header below. The body is 7
  // bytes long, which is the expected content-length.
  const FetchResponse r =
      fetch({"post", server().url("/echo"), "  tok-1  ", std::string(R"({"a":1})")});
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok);
  const auto echo = parse_echo(r.body);
  EXPECT_EQ(echo.method(), "POST");
  EXPECT_EQ(echo.body(), R"({"a":1})");
  EXPECT_EQ(echo.one("content-type"), "application/json");
  EXPECT_EQ(echo.one("accept"), "application/json");
  EXPECT_EQ(echo.one("origin"), config::service_origin());
  EXPECT_EQ(echo.one("referer"), config::service_origin() + "/communication");
  EXPECT_EQ(echo.one("authorization"), "Bearer tok-1");
  EXPECT_EQ(echo.one("user-agent"), std::string(config::kUserAgent));
  EXPECT_EQ(echo.one("content-length"), "7");
  // Our headers go out in the order they were given.
  std::vector<std::string> names;
  // The echoed headers are a flat list of name, value, name, value, hence the step of 2. Names are
  // lowercased and filtered, so headers added by the HTTP library don't affect the order check.
  const auto& raw = echo.value.at("headers");
  for (std::size_t i = 0; i < raw.size(); i += 2) {
    std::string name = raw[i];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-type" || name == "accept" || name == "origin" || name == "referer" ||
        name == "authorization") {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "accept", "origin", "referer",
                                             "authorization"}));
}

TEST(KivoFetch, MethodLetterCaseAndBodyPresence) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string sent_method;
    std::string content_length;  // "<absent>" when no body goes out
  };
  // A missing body and an empty one differ: the first sends no content-length, the second sends 0.
  // The last method holds U+017F, whose uppercase form is a plain S. Its literal is split because
  // "ea" would otherwise be read as more digits of the hex escape.
  const std::vector<Case> cases = {
      {"get", std::nullopt, "GET", "<absent>"},
      {"patch", std::string("{}"), "PATCH", "2"},
      {"purge", std::nullopt, "PURGE", "<absent>"},
      {"put", std::string(""), "PUT", "0"},
      {"delete", std::nullopt, "DELETE", "<absent>"},
      {"post", std::nullopt, "POST", "<absent>"},
      {"post", std::string(""), "POST", "0"},
      {"m-\xC5\xBF"
       "earch",
       std::nullopt, "M-SEARCH", "<absent>"},  // long s
  };
  for (const Case& c : cases) {
    const FetchResponse r = fetch({c.method, server().url("/echo"), std::nullopt, c.body});
    ASSERT_EQ(r.status, 200) << c.method;
    const auto echo = parse_echo(r.body);
    EXPECT_EQ(echo.method(), c.sent_method);
    EXPECT_EQ(echo.one("content-length"), c.content_length) << c.method;
    EXPECT_EQ(echo.one("transfer-encoding"), "<absent>") << c.method;
    EXPECT_EQ(echo.one("content-type"), "application/json") << c.method;
    EXPECT_EQ(echo.body(), c.body.value_or("")) << c.method;
  }
}

TEST(KivoFetch, ErrorStatusesAreAnswersNotErrors) {
  const FetchResponse missing = fetch({"GET", server().url("/status/404"), {}, {}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "status 404");
  // A 204 has no body, yet it counts as ok and gives an empty string rather than an error.
  const FetchResponse empty = fetch({"DELETE", server().url("/status/204"), {}, {}});
  EXPECT_EQ(empty.status, 204);
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.body, "");
  const FetchResponse failed = fetch({"GET", server().url("/status/500"), {}, {}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, "status 500");
}

TEST(KivoFetch, InvalidUtf8BecomesReplacementCharacters) {
  const FetchResponse r = fetch({"GET", server().url("/invalid-utf8"), {}, {}});
  // EF BF BD is U+FFFD in UTF-8. The bad bytes turn into two of them, while the "(" after the
  // second and the valid two-byte letter D0 96 survive.
  EXPECT_EQ(r.body, "ok \xEF\xBF\xBD \xEF\xBF\xBD( \xD0\x96");
}

// Blank includes Unicode spaces: U+3000 alone counts as no token, and U+00A0 is trimmed from the
// edge of one. A blank or missing token leaves the stored one in place, and the stored one is not
// sent in its stead.
TEST(KivoFetch, TokenSlotTakesOnlyNonBlankTokens) {
  session_token().set("first");
  auto sent_authorization = [](std::optional<std::string> token) {
    return parse_echo(fetch({"GET", server().url("/echo"), std::move(token), {}}).body)
        .one("authorization");
  };
  EXPECT_EQ(sent_authorization(std::nullopt), "<absent>");
  EXPECT_EQ(session_token().get(), "first");
  EXPECT_EQ(sent_authorization(std::string(" \t\u3000\n")), "<absent>");
  EXPECT_EQ(session_token().get(), "first");
  EXPECT_EQ(sent_authorization(std::string("")), "<absent>");
  EXPECT_EQ(session_token().get(), "first");
  EXPECT_EQ(sent_authorization(std::string("\u00a0 second \n")), "Bearer second");
  EXPECT_EQ(session_token().get(), "second");
}

// The order of the list matters: each entry follows one that a reused header could be confused
// with, such as "tok2" then "tok" then "to". The entry after the broken token shows that a failed
// request doesn't spoil the next.
TEST(KivoFetch, EachRequestCarriesItsOwnToken) {
  // Requests in a row with the same token, another one, one that extends or shortens the last, a
  // broken one, and none.
  const std::vector<std::optional<std::string>> tokens = {
      "tok", "tok", "tok2", "tok", "to", std::nullopt, "tok", "t\nok", "tok", "tok",
  };
  for (const auto& token : tokens) {
    const bool broken = token && token->find('\n') != std::string::npos;
    if (broken) {
      EXPECT_EQ(fetch_error({"GET", server().url("/echo"), token, {}}, std::chrono::seconds(5)),
                "Ошибка сети: invalid HTTP header value | direct: invalid HTTP header value");
      continue;
    }
    const auto echo = parse_echo(fetch({"GET", server().url("/echo"), token, {}}).body);
    EXPECT_EQ(echo.one("authorization"), token ? "Bearer " + *token : "<absent>");
    EXPECT_EQ(echo.one("referer"), config::service_origin() + "/communication");
  }
}

TEST(KivoFetch, TokenIsStoredEvenWhenTheRequestFails) {
  // A service whose port is closed: the request is sent and fails.
  const ServiceOrigin closed("https://127.0.0.1:1");
  session_token().set("before");
  std::string error = "<no error>";
  try {
    run_sync(kivo_fetch({"GET", "https://127.0.0.1:1/", std::string(" after "), {}},
                        std::chrono::seconds(5), closed));
  } catch (const CommandError& e) {
    error = e.message();
  }
  // rfind with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(error.rfind("Ошибка сети: ", 0), 0u) << error;
  EXPECT_NE(error.find("Couldn't connect to server"), std::string::npos) << error;
  EXPECT_EQ(session_token().get(), "after");
}

// The opposite of a failed connection, which still stores the token: here the method is rejected
// first, so "other" never reaches the slot.
TEST(KivoFetch, BadMethodFailsBeforeAnythingHappens) {
  session_token().set("unchanged");
  for (const std::string method : {"", "GE T", "gét", "GET\n"}) {
    EXPECT_EQ(fetch_error({method, server().url("/echo"), std::string("other"), {}},
                          std::chrono::seconds(5)),
              "invalid method: invalid HTTP method")
        << method;
  }
  EXPECT_EQ(session_token().get(), "unchanged");
}

// The same message appears twice because the attempt marked "direct" is made, and fails, as well.
TEST(KivoFetch, ControlCharactersInTheTokenFailBothAttempts) {
  const std::string error =
      fetch_error({"GET", server().url("/echo"), std::string("a\rb"), {}}, std::chrono::seconds(5));
  EXPECT_EQ(error, "Ошибка сети: invalid HTTP header value | direct: invalid HTTP header value");
}

// The server waits 4000 ms against a limit of 700 ms, so neither attempt can get an answer.
TEST(KivoFetch, ASlowServerTimesOutBothAttempts) {
  const std::string error =
      fetch_error({"GET", server().url("/slow?ms=4000"), {}, {}}, std::chrono::milliseconds(700));
  const std::string timeout = "Timeout was reached";
  ASSERT_EQ(error.rfind("Ошибка сети: " + timeout, 0), 0u) << error;
  const auto separator = error.find(" | direct: ");
  ASSERT_NE(separator, std::string::npos) << error;
  // 11 is the length of " | direct: ". Only the start of the second message is compared, so detail
  // after it may vary.
  EXPECT_EQ(error.substr(separator, 11 + timeout.size()), " | direct: " + timeout) << error;
}

TEST(KivoFetch, ATimeLimitCoversReadingTheBody) {
  // The head and the first byte come at once, the last byte long after the limit.
  const std::string error =
      fetch_error({"GET", server().url("/drip?ms=4000"), {}, {}}, std::chrono::milliseconds(700));
  // The prefix differs from the one for a failed connection: the head had arrived, so the failure
  // is reported as one of reading the answer.
  EXPECT_EQ(error.rfind("Ошибка чтения ответа: Timeout was reached", 0), 0u) << error;
}

TEST(KivoFetch, RegisteredOnTheBridge) {
  bridge::Registry registry;
  register_net_commands(registry);
  ASSERT_TRUE(registry.contains("kivo_fetch"));
  ASSERT_TRUE(registry.contains("kivo_upload_file"));
  // dispatch reports through a callback, so the promise turns that into a blocking call. Waiting
  // on the future before returning also keeps the captured promise alive until the callback has
  // set it.
  auto call = [&](const Json& args) {
    std::promise<bridge::Outcome> done;
    registry.dispatch("kivo_fetch", args, bridge::Caller{true, true},
                      [&](bridge::Outcome o) { done.set_value(std::move(o)); });
    return done.get_future().get();
  };
  // Arguments may come as an array in the order method, URL, token, body, or as an object with
  // named keys, as in the bad method case below.
  const bridge::Outcome ok =
      call(Json{{"args", Json::array({"get", server().url("/status/404"), nullptr, nullptr})}});
  ASSERT_TRUE(ok.ok) << ok.error;
  // Compares the serialized text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(ok.value.dump(), R"({"status":404,"ok":false,"body":"status 404"})");
  const bridge::Outcome missing = call(Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "command kivo_fetch missing required key args");
  // The URL is unusable too, but the error names the method, which shows that the method is
  // checked first.
  const bridge::Outcome bad = call(Json{{"args", Json{{"method", "bad method"}, {"url", "x"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "invalid method: invalid HTTP method");
  // The command serves the configured service only.
  const bridge::Outcome outside =
      call(Json{{"args", Json::array({"get", server().url2("/status/404"), nullptr, nullptr})}});
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.error, kOutsideServiceError);
}

}  // namespace
}  // namespace kivo::net

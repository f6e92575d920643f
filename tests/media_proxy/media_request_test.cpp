/*
 * Tests the parts of the media proxy that need no socket: pulling the URL and key out of a request
 * line, reading a request head from arbitrary pieces, deciding whether to relay, and building the
 * answer's head. Most tests are tables of inputs and expected results, with the input attached to
 * each failure. The reader tests follow its states: it ends as complete, refused or dropped,
 * either through the bytes fed to it or through finish() and expire(). A complete head then goes
 * to evaluate_media_request() together with a policy.
 */
#include "shell/net/media_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kivo::net {
namespace {

using State = RequestHeadReader::State;

// A percent sign without two hex digits stays as it is and decoding resumes right after it: "%%41"
// keeps the first '%' and turns "%41" into 'A'. UTF-8 is checked on the decoded bytes as a whole,
// so the three escapes of "%e2%82%ac" form one character, while the lone lead byte in "a%C3%28b"
// becomes U+FFFD and the '(' after it survives.
TEST(DecodeQueryValue, DecodesPercentAndPlusAndKeepsStrayPercents) {
  const struct {
    std::string raw;
    std::string decoded;
  } cases[] = {
      {"a+b", "a b"},
      {"%2F", "/"},
      {"%2f", "/"},
      {"https%3A%2F%2Fhost%2Fa%3Fb%3D1", "https://host/a?b=1"},
      {"%zz", "%zz"},
      {"%2z", "%2z"},
      {"%z2", "%z2"},
      {"ab%", "ab%"},
      {"ab%4", "ab%4"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%+1", "% 1"},
      {"%2B", "+"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a%C3%28b", "a\xEF\xBF\xBD(b"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"", ""},
      {"%20x%20", " x "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_query_value(c.raw), c.decoded) << "raw: " << c.raw;
  }
}

// White space includes Unicode spaces, here the no-break space (C2 A0) and the ideographic space
// (E3 80 80). Leading space is skipped, and a line without a second word yields an empty target
// instead of an error.
TEST(RequestTarget, TakesTheSecondWordAtAnyRunOfWhiteSpace) {
  const struct {
    std::string line;
    std::string target;
  } cases[] = {
      {"GET /media?url=x HTTP/1.1\r\n", "/media?url=x"},
      {"  GET \t /a   HTTP/1.1\r\n", "/a"},
      {"GET\xC2\xA0/nbsp HTTP/1.1\n", "/nbsp"},
      {"GET\xE3\x80\x80/ideographic\n", "/ideographic"},
      {"GET /only\n", "/only"},
      {"GET\r\n", ""},
      {"\r\n", ""},
      {"", ""},
      {"GET /caf\xC3\xA9 x\n", "/caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_target(c.line), c.target) << c.line;
}

// The search is for the text "url=", not for a whole parameter name, which is why "xurl=abc"
// yields "abc". An empty value and an absent parameter are different results: "" against nullopt.
TEST(RawUrlValue, TakesTheFirstUrlUpToTheFirstAmpersand) {
  const struct {
    std::string target;
    std::optional<std::string> value;
  } cases[] = {
      {"/media?url=abc", "abc"},
      {"/media?url=abc&key=k", "abc"},
      {"/media?url=first&url=second", "first"},
      {"/media?key=k&url=abc", "abc"},
      {"/media?url=", ""},
      {"/media?url=&key=k", ""},
      {"/media?key=k", std::nullopt},
      {"/media", std::nullopt},
      {"/media?xurl=abc", "abc"},
  };
  for (const auto& c : cases) {
    const auto value = raw_url_value(c.target);
    EXPECT_EQ(value.has_value(), c.value.has_value()) << c.target;
    // EXPECT_EQ above does not stop the test, so both sides are checked before they are
    // dereferenced.
    if (value && c.value) {
      EXPECT_EQ(*value, *c.value) << c.target;
    }
  }
}

// Stricter than the url lookup: "monkey=K1" does not count, and neither does "/key=K1", which has
// no query. The target is searched before any decoding, so a "key%3DK1" inside the escaped url
// value is not taken for the proxy's own key.
TEST(QueryKey, FindsOnlyAParameterNamedExactlyKey) {
  const struct {
    std::string target;
    std::optional<std::string> key;
  } cases[] = {
      {"/media?url=x&key=K1", "K1"},
      {"/media?key=K1&url=x", "K1"},
      {"/media?url=x&key=A&key=B", "A"},
      {"/media?url=x&key=", ""},
      {"/media?url=x", std::nullopt},
      {"/media?url=x&monkey=K1", std::nullopt},
      {"/media?url=https%3A%2F%2Fh%2F%3Fkey%3DK1", std::nullopt},
      {"/key=K1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto key = query_key(c.target);
    EXPECT_EQ(key.has_value(), c.key.has_value()) << c.target;
    if (key && c.key) {
      EXPECT_EQ(*key, *c.key) << c.target;
    }
  }
}

// Compares against a key of 32 characters: a difference in the last or the first character, in
// letter case, or in length by one either way is enough to fail.
TEST(KeyMatches, AcceptsOnlyTheWholeKey) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(key_matches(key, key));
  EXPECT_FALSE(key_matches("0123456789abcdef0123456789abcdee", key));
  EXPECT_FALSE(key_matches("1123456789abcdef0123456789abcdef", key));
  EXPECT_FALSE(key_matches("0123456789ABCDEF0123456789ABCDEF", key));
  EXPECT_FALSE(key_matches(key.substr(0, 31), key));
  EXPECT_FALSE(key_matches(key + "0", key));
  EXPECT_FALSE(key_matches("", key));
  EXPECT_FALSE(key_matches("", ""));
}

TEST(AllowedPrefix, IsByteExact) {
  const std::string prefix = "https://media.test:8443/";
  EXPECT_TRUE(has_allowed_prefix("https://media.test:8443/", prefix));
  EXPECT_TRUE(has_allowed_prefix("https://media.test:8443/a/b.png", prefix));
  EXPECT_FALSE(has_allowed_prefix("https://media.test:8443", prefix));
  EXPECT_FALSE(has_allowed_prefix("https://Media.test:8443/a", prefix));
  EXPECT_FALSE(has_allowed_prefix("HTTPS://media.test:8443/a", prefix));
  EXPECT_FALSE(has_allowed_prefix("http://media.test:8443/a", prefix));
  EXPECT_FALSE(has_allowed_prefix("https://media.test:8443.evil.test/a", prefix));
  EXPECT_FALSE(has_allowed_prefix("https://other.test/https://media.test:8443/", prefix));
  EXPECT_FALSE(has_allowed_prefix("", prefix));
}

// Builds the part of a head that host_matches() looks at. Each entry overwrites host and adds to
// host_lines, so two entries leave the second as host with a count of 2, and an empty list leaves
// the count at 0.
RequestHead head_with_hosts(std::vector<std::string> hosts) {
  RequestHead head;
  for (auto& h : hosts) {
    head.host = h;
    ++head.host_lines;
  }
  return head;
}

// The comparison is of text, not of numbers: "04321" fails although it equals 4321, and "43210"
// fails although it begins with it. The last case repeats the correct value and still fails,
// because of the count alone.
TEST(HostMatches, WantsExactlyOneHostNamingTheListener) {
  EXPECT_TRUE(host_matches(head_with_hosts({"127.0.0.1:4321"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"127.0.0.1:4322"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"127.0.0.1:43210"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"127.0.0.1:04321"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"127.0.0.1"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"localhost:4321"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"attacker.test:4321"}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({}), 4321));
  EXPECT_FALSE(host_matches(head_with_hosts({"127.0.0.1:4321", "127.0.0.1:4321"}), 4321));
}

// Feeds everything at once and calls neither finish() nor expire(), so the state is the one the
// bytes alone lead to. Callers read head() after their input string is gone, so the reader must
// hold its own copies.
RequestHeadReader read_whole(std::string_view bytes, RequestHeadLimits limits = {}) {
  RequestHeadReader reader(limits);
  reader.feed(bytes);
  return reader;
}

// The request line keeps its line end, while the header values come back trimmed on both sides.
TEST(RequestHeadReader, ReadsRequestLineRangeAndHost) {
  const auto reader = read_whole(
      "GET /media?url=x HTTP/1.1\r\nHost: 127.0.0.1:9\r\nRange:  bytes=0-99 \r\n"
      "Accept: */*\r\n\r\n");
  ASSERT_EQ(reader.state(), State::complete);
  EXPECT_EQ(reader.head().request_line, "GET /media?url=x HTTP/1.1\r\n");
  EXPECT_EQ(reader.head().range, "bytes=0-99");
  EXPECT_EQ(reader.head().host, "127.0.0.1:9");
  EXPECT_EQ(reader.head().host_lines, 1u);
}

TEST(RequestHeadReader, GivesTheSameResultHoweverTheBytesAreSplit) {
  const std::string request =
      "GET /a HTTP/1.1\r\nrange: bytes=1-2\r\nHOST: 127.0.0.1:7\r\nRaNgE: bytes=3-4\r\n\r\nbody";
  const auto whole = read_whole(request);
  ASSERT_EQ(whole.state(), State::complete);
  // Tries each split point, both ends included, so one piece can be empty and a cut can fall
  // between '\r' and '\n' or within a name. With cuts inside "body" the second piece reaches a
  // reader that is already complete, and that must change nothing.
  for (std::size_t cut = 0; cut <= request.size(); ++cut) {
    RequestHeadReader reader;
    reader.feed(std::string_view(request).substr(0, cut));
    reader.feed(std::string_view(request).substr(cut));
    EXPECT_EQ(reader.state(), State::complete) << cut;
    EXPECT_EQ(reader.head().request_line, whole.head().request_line) << cut;
    EXPECT_EQ(reader.head().range, "bytes=3-4") << cut;
    EXPECT_EQ(reader.head().host, "127.0.0.1:7") << cut;
  }
}

// The name is the text before the first colon, compared without regard to case but not trimmed: "
// range :" is a different name. Later colons belong to the value, as in "a:b", and "Range:" gives
// an empty value, not nullopt.
TEST(RequestHeadReader, MatchesRangeOnlyByItsExactName) {
  const struct {
    std::string line;
    std::optional<std::string> range;
  } cases[] = {
      {"Range: bytes=0-1", "bytes=0-1"},
      {"RANGE:bytes=0-1", "bytes=0-1"},
      {"  range :bytes=0-1", std::nullopt},
      {"X-Range: bytes=0-1", std::nullopt},
      {"Ranges: bytes=0-1", std::nullopt},
      {"Range bytes=0-1", std::nullopt},
      {"Range:", ""},
      {"Range: a:b", "a:b"},
  };
  for (const auto& c : cases) {
    const auto reader = read_whole("GET / HTTP/1.1\r\n" + c.line + "\r\n\r\n");
    EXPECT_EQ(reader.state(), State::complete) << c.line;
    EXPECT_EQ(reader.head().range, c.range) << c.line;
  }
}

// The bytes after the empty line look like headers on purpose. Reading them would set a range and
// raise host_lines to 2, and a valid request would then be refused.
TEST(RequestHeadReader, IgnoresBytesAfterTheHead) {
  const auto reader =
      read_whole("POST / HTTP/1.1\r\nHost: a\r\n\r\nRange: bytes=0-1\r\nHost: b\r\n");
  EXPECT_EQ(reader.state(), State::complete);
  EXPECT_FALSE(reader.head().range);
  EXPECT_EQ(reader.head().host, "a");
  EXPECT_EQ(reader.head().host_lines, 1u);
}

// A line of nothing but spaces and tabs ends the head just like an empty one, so the Range line
// after it belongs to the body.
TEST(RequestHeadReader, EndsTheHeadAtAWhiteSpaceLine) {
  const auto reader = read_whole("GET / HTTP/1.1\r\n \t \r\nRange: bytes=0-1\r\n");
  EXPECT_EQ(reader.state(), State::complete);
  EXPECT_FALSE(reader.head().range);
}

// finish(true) stands for a regular end of the stream. Whatever was read of the last line then
// counts as a full line, so a request line without a line end still completes; with no bytes at
// all there is nothing to answer and the result is dropped.
TEST(RequestHeadReader, HandlesTheEndOfTheStream) {
  const struct {
    std::string bytes;
    State state;
    std::string request_line;
  } cases[] = {
      {"", State::dropped, ""},
      {"GET /a HTTP/1.1", State::complete, "GET /a HTTP/1.1"},
      {"GET /a HTTP/1.1\r\n", State::complete, "GET /a HTTP/1.1\r\n"},
      {"GET /a HTTP/1.1\r\nHost: x", State::complete, "GET /a HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    RequestHeadReader reader;
    reader.feed(c.bytes);
    EXPECT_EQ(reader.finish(true), c.state) << c.bytes;
    EXPECT_EQ(reader.head().request_line, c.request_line) << c.bytes;
  }
  RequestHeadReader partial_host;
  partial_host.feed("GET / HTTP/1.1\r\nHost: 127.0.0.1:5");
  partial_host.finish(true);
  EXPECT_EQ(partial_host.head().host, "127.0.0.1:5");
}

// finish(false) stands for a failed read, and here the unfinished line is thrown away. Before the
// first line end that leaves no request line, hence dropped; after it the head ends with the lines
// already complete, so the cut "Host: 127.0" is not counted.
TEST(RequestHeadReader, ReadFailureDropsBeforeTheRequestLineAndEndsTheHeadAfterIt) {
  RequestHeadReader before;
  before.feed("GET /a HTTP/1.1");
  EXPECT_EQ(before.finish(false), State::dropped);

  RequestHeadReader after;
  after.feed("GET /a HTTP/1.1\r\nRange: bytes=0-1\r\nHost: 127.0");
  EXPECT_EQ(after.finish(false), State::complete);
  EXPECT_EQ(after.head().range, "bytes=0-1");
  EXPECT_EQ(after.head().host_lines, 0u);
}

// The byte FF cannot occur in UTF-8. Without a readable request line there is no request to
// answer, so the result is dropped rather than refused.
TEST(RequestHeadReader, DropsAnUnreadableRequestLine) {
  EXPECT_EQ(read_whole("GET /\xFF HTTP/1.1\r\nHost: a\r\n\r\n").state(), State::dropped);
}

// C3 must be followed by a continuation byte and 28 is not one. The head ends at that line without
// being refused, so the first Range stands and the later one is not read.
TEST(RequestHeadReader, AnUnreadableHeaderLineEndsTheHeadButKeepsTheRequest) {
  const auto reader =
      read_whole("GET / HTTP/1.1\r\nRange: bytes=0-1\r\nX: \xC3\x28\r\nRange: bytes=5-6\r\n\r\n");
  EXPECT_EQ(reader.state(), State::complete);
  EXPECT_EQ(reader.head().range, "bytes=0-1");
}

TEST(RequestHeadReader, EnforcesLineLengthAndHeaderCountLimits) {
  const RequestHeadLimits limits{.max_line_bytes = 64, .max_header_lines = 3};
  // "GET /" is 5 characters, so 59 more make exactly 64; the header line is 3 + 61. The line end
  // is not counted.
  const std::string line_at_limit = "GET /" + std::string(64 - 5, 'a');
  const std::string header_at_limit = "X: " + std::string(64 - 3, 'b');
  // One byte too many gives dropped in the request line but refused in a header. The cases without
  // a line end show that the limit acts as soon as it is passed, without waiting for the line to
  // finish. The empty line is not counted as a header: three pass, the fourth is refused.
  const struct {
    std::string bytes;
    State state;
  } cases[] = {
      {line_at_limit + "\n\n", State::complete},
      {line_at_limit + "a\n\n", State::dropped},
      {line_at_limit + "a", State::dropped},
      {"GET / HTTP/1.1\n" + header_at_limit + "\n\n", State::complete},
      {"GET / HTTP/1.1\n" + header_at_limit + "b\n\n", State::refused},
      {"GET / HTTP/1.1\n" + header_at_limit + "b", State::refused},
      {"GET / HTTP/1.1\nA: 1\nB: 2\nC: 3\n\n", State::complete},
      {"GET / HTTP/1.1\nA: 1\nB: 2\nC: 3\nD: 4\n\n", State::refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_whole(c.bytes, limits).state(), c.state) << c.bytes;
  }
}

TEST(RequestHeadReader, DefaultLimitsAre8KiBLinesAnd100Headers) {
  std::string head = "GET /" + std::string(8192 - 5, 'a') + "\r\n";
  for (int i = 0; i < 100; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(read_whole(head + "\r\n").state(), State::complete);
  EXPECT_EQ(read_whole(head + "X-100: v\r\n\r\n").state(), State::refused);
  EXPECT_EQ(read_whole("GET /" + std::string(8192 - 4, 'a') + "\r\n").state(), State::dropped);
}

// expire() is what the time limit triggers. Its result depends on progress: before the request
// line is complete the connection is dropped, after it the request is refused, and a head that is
// already complete stays so.
TEST(RequestHeadReader, ExpiryDropsASilentConnectionAndRefusesAnUnfinishedHead) {
  RequestHeadReader silent;
  silent.feed("GET /media?url=");
  EXPECT_EQ(silent.expire(), State::dropped);
  RequestHeadReader slow;
  slow.feed("GET /media?url= HTTP/1.1\r\nHost: 127.0.0.1:1\r\n");
  EXPECT_EQ(slow.expire(), State::refused);
  RequestHeadReader finished = read_whole("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(finished.expire(), State::complete);
}

// The url must be present, decode to something under the service's prefix, and come with the right
// key and the listener's Host. The second case shows what is not checked: the method, the path
// before the query, and whether the HTTP version is there.
TEST(EvaluateMediaRequest, RelaysOnlyKeyedRequestsForTheServiceFromTheListenersHost) {
  const std::string key = "00112233445566778899aabbccddeeff";
  const MediaPolicy policy{"https://svc.test:8443/", key, 5000};
  const std::string good_url = "https%3A%2F%2Fsvc.test%3A8443%2Fmedia%2F1.png";
  const std::string host = "Host: 127.0.0.1:5000\r\n";
  const struct {
    std::string head;
    std::optional<std::string> url;
  } cases[] = {
      {"GET /media?url=" + good_url + "&key=" + key + " HTTP/1.1\r\n" + host + "\r\n",
       "https://svc.test:8443/media/1.png"},
      {"HEAD /anything?url=https://svc.test:8443/&key=" + key + "\r\n" + host + "\r\n",
       "https://svc.test:8443/"},
      {"GET /media?url=" + good_url + " HTTP/1.1\r\n" + host + "\r\n", std::nullopt},
      {"GET /media?url=" + good_url + "&key=" + key.substr(1) + "0 HTTP/1.1\r\n" + host + "\r\n",
       std::nullopt},
      {"GET /media?url=" + good_url + "&key=" + key + " HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /media?url=" + good_url + "&key=" + key + " HTTP/1.1\r\nHost: svc.test:5000\r\n\r\n",
       std::nullopt},
      {"GET /media?key=" + key + " HTTP/1.1\r\n" + host + "\r\n", std::nullopt},
      {"GET /media?url=&key=" + key + " HTTP/1.1\r\n" + host + "\r\n", std::nullopt},
      {"GET /media?url=https%3A%2F%2Fsvc.test%3A8443&key=" + key + " HTTP/1.1\r\n" + host + "\r\n",
       std::nullopt},
      {"GET /media?url=http%3A%2F%2Fsvc.test%3A8443%2Fa&key=" + key + " HTTP/1.1\r\n" + host +
           "\r\n",
       std::nullopt},
      {"GET\r\n" + host + "\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto reader = read_whole(c.head);
    // Each head must be complete first, so that a nullopt below comes from the policy and not from
    // a head the reader rejected.
    ASSERT_EQ(reader.state(), State::complete) << c.head;
    const auto target = evaluate_media_request(reader.head(), policy);
    EXPECT_EQ(target.has_value(), c.url.has_value()) << c.head;
    if (target && c.url) {
      EXPECT_EQ(target->url, *c.url) << c.head;
    }
  }

  // The range does not affect the decision; it is handed on with the URL, as the reader stored it.
  const auto ranged = read_whole("GET /media?url=" + good_url + "&key=" + key +
                                 " HTTP/1.1\r\nRange: bytes=0-99\r\n" + host + "\r\n");
  const auto target = evaluate_media_request(ranged.head(), policy);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->range, "bytes=0-99");
}

// Codes without a registered phrase fall back to "OK", among them 306 and 418, which are reserved
// but have no phrase in use, and values such as 0 and 1000 that are not HTTP statuses at all.
TEST(ReasonPhrase, UsesTheRegisteredPhraseOrOk) {
  const struct {
    std::uint16_t status;
    std::string phrase;
  } cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {304, "Not Modified"},
      {308, "Permanent Redirect"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {416, "Range Not Satisfiable"},
      {422, "Unprocessable Content"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {511, "Network Authentication Required"},
      {306, "OK"},
      {418, "OK"},
      {299, "OK"},
      {599, "OK"},
      {0, "OK"},
      {1000, "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

// Tab is the one control character allowed, and 7F falls just past '~'. The last case gives its
// length explicitly, since a plain literal would end at the zero byte and test just "a".
TEST(IsVisibleAscii, AllowsSpaceToTildeAndTab) {
  EXPECT_TRUE(is_visible_ascii(""));
  EXPECT_TRUE(is_visible_ascii(" !~\tabc"));
  EXPECT_FALSE(is_visible_ascii("a\x7F"));
  EXPECT_FALSE(is_visible_ascii("a\x1F"));
  EXPECT_FALSE(is_visible_ascii("a\r\nb"));
  EXPECT_FALSE(is_visible_ascii("caf\xC3\xA9"));
  EXPECT_FALSE(is_visible_ascii(std::string("a\0b", 3)));
}

// The input is in a different order from the output, which shows that the order comes from the
// function and not from the upstream. The second content-type is ignored, and set-cookie,
// content-encoding and cache-control are left out.
TEST(BuildMediaResponseHead, WritesRelayedHeadersInFixedOrderWithTheirFirstValues) {
  const std::vector<Header> headers = {
      {"accept-ranges", "bytes"},
      {"set-cookie", "a=b"},
      {"content-range", "bytes 0-99/1000"},
      {"content-encoding", "gzip"},
      {"content-length", "100"},
      {"content-type", "video/mp4"},
      {"content-type", "text/plain"},
      {"cache-control", "no-store"},
  };
  EXPECT_EQ(build_media_response_head(206, headers, "kivo://localhost"),
            "HTTP/1.1 206 Partial Content\r\n"
            "Access-Control-Allow-Origin: kivo://localhost\r\n"
            "Connection: close\r\n"
            "content-type: video/mp4\r\n"
            "content-length: 100\r\n"
            "content-range: bytes 0-99/1000\r\n"
            "accept-ranges: bytes\r\n"
            "\r\n");
}

// The first content-type decides: since its value is not visible ASCII, the header is left out
// altogether, and the valid second one does not take its place.
TEST(BuildMediaResponseHead, LeavesOutValuesThatAreNotVisibleAscii) {
  const std::vector<Header> headers = {
      {"content-type", "image/png; name=caf\xC3\xA9"},
      {"content-type", "image/png"},
      {"content-length", "5"},
  };
  EXPECT_EQ(build_media_response_head(418, headers, "kivo://localhost"),
            "HTTP/1.1 418 OK\r\n"
            "Access-Control-Allow-Origin: kivo://localhost\r\n"
            "Connection: close\r\n"
            "content-length: 5\r\n"
            "\r\n");
}

// Both answers are 47 bytes: a 24-character status line, the 17 of "Content-Length: 0", and three
// line ends of 2. The proxy tests compare whole replies with these constants, so their bytes are
// pinned here.
TEST(FixedAnswers, AreTheExactBytes) {
  EXPECT_EQ(kMediaRefusal.size(), 47u);
  EXPECT_EQ(kMediaUpstreamFailure.size(), 47u);
  EXPECT_EQ(kMediaRefusal, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(kMediaUpstreamFailure, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace kivo::net

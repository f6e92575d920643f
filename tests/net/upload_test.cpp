/*
 * Sends in-memory uploads to a recording test server and checks the requests byte by byte: the
 * one-part multipart form, its escaping, the headers and the second attempt. The upload command is
 * run to its end and the server's record is fetched by the id in the URL. The expected body is
 * then built around the boundary the request itself announced, since that changes between
 * attempts. Two further tests cover a service that cannot be reached and the same command called
 * through the bridge with JSON arguments.
 */
#include <future>

#include <gtest/gtest.h>

#include "shell/bridge/errors.h"
#include "shell/bridge/registry.h"
#include "shell/config.h"
#include "shell/net/commands.h"
#include "shell/shared_state.h"
#include "tests/net/multipart_expect.h"
#include "tests/net/net_test_env.h"
#include "tests/support/run_sync.h"

namespace kivo::net {
namespace {

using bridge::FetchResponse;
using bridge::UploadFileArgs;
using kivo::testing::boundary_of;
using kivo::testing::Echo;
using kivo::testing::expected_body;
using kivo::testing::parse_echo;
using kivo::testing::records;
using kivo::testing::run_sync;
using kivo::testing::server;

TEST(KivoUploadFile, SendsOneExactFormPart) {
  struct Case {
    std::string id;
    std::string filename;
    // The file name as it must appear between the quotes: a backslash or a quote gets a backslash
    // in front, and control characters turn into "_".
    std::string escaped;
    std::string mime;
    std::optional<std::string> part_type;
    std::string content;
  };
  // part_type is empty where the part must go out with no Content-Type line, as for an unusable or
  // blank mime. In "controls" the NUL, tab, ESC and DEL each become one "_", and so does each
  // two-byte control, C2 85 and C2 9F: the 16 bytes shrink to the 14 of n_u_l_l___.txt.
  const std::vector<Case> cases = {
      {"plain", "photo.png", "photo.png", "image/png", "image/png",
       std::string("\x89PNG\0\xff", 6)},
      {"empty", "empty.txt", "empty.txt", "application/octet-stream", "application/octet-stream",
       ""},
      {"quoted", "say \"hi\" \\ now.txt", "say \\\"hi\\\" \\\\ now.txt",
       "text/plain; charset=utf-8", "text/plain; charset=utf-8", "hi"},
      {"cyrillic", "Отчёт за май.pdf", "Отчёт за май.pdf", "application/pdf", "application/pdf",
       "%PDF"},
      {"bad-type", "x.bin", "x.bin", "not a type", std::nullopt, "x"},
      {"no-type", "y.bin", "y.bin", "", std::nullopt, "y"},
      // Control characters in the name become "_": none may split or end a header line.
      {"header-injection", "a\r\nContent-Type: text/html\r\n\r\n<b>evil</b>.txt",
       "a__Content-Type: text/html____<b>evil</b>.txt", "text/plain", "text/plain", "body"},
      {"lone-cr-lf", "a\rb\nc\\\r\n\"d", "a_b_c\\\\__\\\"d", "text/plain", "text/plain", "e"},
      {"controls", std::string("n\0u\tl\x1bl\x7f\xC2\x85\xC2\x9F.txt", 16), "n_u_l_l___.txt",
       "application/octet-stream", "application/octet-stream", std::string("\r\n--x\0", 6)},
  };
  // A known value in the shared slot, different from the token passed in, shows at the end whether
  // an upload wrote to it, and a mix-up would show in the authorization header.
  session_token().set("slot");
  for (const Case& c : cases) {
    const FetchResponse r =
        run_sync(kivo_upload_file({server().url("/record?id=" + c.id), std::string(" up-token "),
                                   c.filename, c.mime, c.content}));
    EXPECT_EQ(r.status, 200) << c.id;
    EXPECT_TRUE(r.ok) << c.id;
    EXPECT_EQ(r.body, R"({"id":"att-1"})") << c.id;
    const auto got = records(c.id);
    ASSERT_EQ(got.size(), 1u) << c.id;
    const Echo& request = got.front();
    EXPECT_EQ(request.method(), "POST");
    const std::string boundary = boundary_of(request);
    const std::string body = expected_body(boundary, c.escaped, c.part_type, c.content);
    EXPECT_EQ(request.body(), body) << c.id;
    // Read as a server would: the part's head is its delimiter and header lines, each free of
    // control characters, and the content follows it unchanged up to the closing delimiter.
    const std::string received = request.body();
    const std::size_t head_end = received.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << c.id;
    std::vector<std::string> lines;
    // head_end is where the last header line stops, so that line is still taken: with head_end at
    // 120 the search finds 120, `at` becomes 122 and the loop ends. The blank line that follows is
    // not collected.
    for (std::size_t at = 0; at <= head_end;) {
      const std::size_t end = received.find("\r\n", at);
      lines.push_back(received.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), c.part_type ? 3u : 2u) << c.id;
    EXPECT_EQ(lines[0], "--" + boundary) << c.id;
    for (const std::string& line : lines) {
      for (const char ch : line) {
        // char may be signed: the first byte of the Cyrillic name, 0xD0, would then be -48 and
        // fail the lower bound.
        const auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << c.id << ": " << line;
      }
      // The byte test above lets C2 85 through, as both bytes are over 0x7F, so U+0085 is looked
      // for on its own.
      EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << c.id;
    }
    EXPECT_EQ(received.substr(head_end + 4), c.content + "\r\n--" + boundary + "--\r\n") << c.id;
    EXPECT_EQ(request.one("content-length"), std::to_string(body.size())) << c.id;
    EXPECT_EQ(request.one("authorization"), "Bearer up-token") << c.id;
    EXPECT_EQ(request.one("accept"), "*/*") << c.id;
    EXPECT_EQ(request.one("origin"), config::service_origin()) << c.id;
    EXPECT_EQ(request.one("referer"), config::service_referrer()) << c.id;
    EXPECT_EQ(request.one("expect"), "<absent>") << c.id;
  }
  // Uploads never touch the shared token.
  EXPECT_EQ(session_token().get(), "slot");
}

TEST(KivoUploadFile, BlankTokenSendsNoAuthorization) {
  // The token is trimmed to nothing, and then the header is left out instead of being sent as a
  // bare Bearer.
  const FetchResponse r = run_sync(kivo_upload_file(
      {server().url("/record?id=blank"), std::string(" \n "), "a.txt", "text/plain", "a"}));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(records("blank").at(0).one("authorization"), "<absent>");
}

TEST(KivoUploadFile, ALargeFileGoesOutWhole) {
  std::string content(3 * 1024 * 1024, '\0');
  // 7 is odd, so i * 7 % 256 runs through all 256 byte values before it repeats, and the body
  // holds NUL, CR and LF.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 256);
  const FetchResponse r =
      run_sync(kivo_upload_file({server().url("/record?id=large"), std::nullopt, "big.bin",
                                 "application/octet-stream", content}));
  ASSERT_EQ(r.status, 200);
  const Echo request = records("large").at(0);
  EXPECT_EQ(request.body(),
            expected_body(boundary_of(request), "big.bin", "application/octet-stream", content));
}

TEST(KivoUploadFile, SecondAttemptSendsTheFormAgainWithANewBoundary) {
  // The server holds back its answer to the first request, so the first attempt reaches its time
  // limit after the file has arrived; the direct attempt is answered.
  const FetchResponse r = run_sync(kivo_upload_file(
      {server().url("/record?id=retry&hold=1"), std::nullopt, "r.txt", "text/plain", "again"},
      std::chrono::milliseconds(1500)));
  EXPECT_EQ(r.status, 200);
  // The server numbers its answers for an id, so att-2 shows that the result comes from the second
  // request.
  EXPECT_EQ(r.body, R"({"id":"att-2"})");
  const auto got = records("retry");
  ASSERT_EQ(got.size(), 2u);
  const std::string first = boundary_of(got[0]);
  const std::string second = boundary_of(got[1]);
  EXPECT_NE(first, second);
  EXPECT_EQ(got[0].body(), expected_body(first, "r.txt", "text/plain", "again"));
  EXPECT_EQ(got[1].body(), expected_body(second, "r.txt", "text/plain", "again"));
}

TEST(KivoUploadFile, BothAttemptsFailingReportsTheDirectOne) {
  try {
    // A service whose port is closed.
    const ServiceOrigin closed("https://127.0.0.1:1");
    // The origin is passed along with the URL so that both name the same service and the failure
    // comes from the connection itself.
    run_sync(kivo_upload_file({"https://127.0.0.1:1/upload", {}, "a", "text/plain", "a"},
                              std::chrono::seconds(5), closed));
    FAIL() << "no error";
  } catch (const bridge::CommandError& e) {
    const std::string prefix = "Ошибка загрузки файла: ";
    ASSERT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
    EXPECT_EQ(e.message().find("direct"), std::string::npos) << e.message();
    EXPECT_NE(e.message().find("Couldn't connect to server"), std::string::npos) << e.message();
  }
}

TEST(KivoUploadFile, RegisteredOnTheBridge) {
  bridge::Registry registry;
  register_net_commands(registry);
  std::promise<bridge::Outcome> done;
  // As the page sends it: JSON text, parsed by the bridge.
  const Json args = Json::parse(R"({"args": {"url": ")" + server().url("/record?id=bridge") +
                                R"(", "token": null, "filename": "b.bin",
                                "mime_type": "application/octet-stream", "bytes": [0, 1, 255]}})");
  registry.dispatch("kivo_upload_file", args, bridge::Caller{true, true},
                    [&](bridge::Outcome o) { done.set_value(std::move(o)); });
  const bridge::Outcome outcome = done.get_future().get();
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value.dump(), R"({"status":200,"ok":true,"body":"{\"id\":\"att-1\"}"})");
  const Echo request = records("bridge").at(0);
  // The JSON numbers 0, 1 and 255 must come out as three raw bytes; the length 3 keeps the leading
  // NUL in the expected string.
  EXPECT_EQ(request.body(), expected_body(boundary_of(request), "b.bin", "application/octet-stream",
                                          std::string("\x00\x01\xff", 3)));
}

}  // namespace
}  // namespace kivo::net

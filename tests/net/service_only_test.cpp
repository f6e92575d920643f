// kivo_fetch and kivo_upload_file reach the service and nothing else: whatever the page writes,
// another server on this machine never sees the token, the service's headers or a connection.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/bridge/errors.h"
#include "shell/config.h"
#include "shell/net/commands.h"
#include "shell/shared_state.h"
#include "tests/net/net_test_env.h"
#include "tests/net/plain_catcher.h"
#include "tests/support/run_sync.h"

namespace kivo::net {
namespace {

using bridge::CommandError;
using bridge::FetchResponse;
using kivo::testing::Echo;
using kivo::testing::PlainCatcher;
using kivo::testing::records;
using kivo::testing::run_sync;
using kivo::testing::server;

template <typename Task>
std::string error_of(Task task) {
  try {
    run_sync(std::move(task));
  } catch (const CommandError& e) {
    return e.message();
  }
  return "<no error>";
}

TEST(ServiceOnly, OtherOriginsReceiveNothing) {
  PlainCatcher plain;
  const std::string service = "127.0.0.1:" + std::to_string(server().port());
  const std::string other = "127.0.0.1:" + std::to_string(server().port2());
  const std::string plain_other = "127.0.0.1:" + std::to_string(plain.port());
  // {id, url}; the path records the request under the id on whichever port of the test server
  // it reaches, and the plain catcher keeps every connection.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"other-port", "https://" + other + "/record?id=other-port"},
      {"other-host",
       "https://localhost:" + std::to_string(server().port()) + "/record?id=other-host"},
      {"userinfo", "https://" + service + "@" + other + "/record?id=userinfo"},
      // A browser reads the backslash as a slash (the service's host, path "/@…"); libcurl may
      // take it for part of the user information and go to the other port.
      {"backslash", "https://" + service + "\\@" + other + "/record?id=backslash"},
      {"user-on-service", "https://kivo:secret@" + service + "/record?id=user-on-service"},
      {"tab", "https://" + service + "\t@" + other + "/record?id=tab"},
      {"newline", "https://" + service + "\n@" + other + "/record?id=newline"},
      {"three-slashes", "https:///" + other + "/record?id=three-slashes"},
      {"no-slashes", "https:" + other + "/record?id=no-slashes"},
      {"leading-space", " https://" + other + "/record?id=leading-space"},
      {"default-port", "https://127.0.0.1/record?id=default-port"},
      {"plain-http-service-port", "http://" + service + "/record?id=plain-http-service-port"},
      {"plain-http", "http://" + plain_other + "/record?id=plain-http"},
      {"plain-http-userinfo", "http://" + service + "@" + plain_other + "/record?id=p-userinfo"},
      {"no-host", "https:///echo"},
      {"not-a-url", "not a url"},
      {"empty-host", "https://"},
      {"file", "file:///etc/hosts"},
  };
  session_token().set("unchanged");
  for (const auto& [id, url] : cases) {
    EXPECT_EQ(error_of(kivo_fetch({"post", url, std::string("secret-token"), std::string("{}")},
                                  std::chrono::seconds(5))),
              kOutsideServiceError)
        << id;
    EXPECT_EQ(error_of(kivo_upload_file(
                  {url, std::string("secret-token"), "a.txt", "text/plain", "content"},
                  std::chrono::seconds(5))),
              kOutsideServiceError)
        << id;
    EXPECT_EQ(records(id).size(), 0u) << id;
    EXPECT_EQ(session_token().get(), "unchanged") << id;
  }
  EXPECT_EQ(plain.received(), std::vector<std::string>{});
}

TEST(ServiceOnly, OtherSpellingsOfTheServiceOriginAreServed) {
  const std::string port = std::to_string(server().port());
  // {id, url}: the request must arrive with the path and query as written, without the fragment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"as-configured", config::service_base_url() + "/record?id=as-configured"},
      {"upper-case", "HTTPS://127.0.0.1:" + port + "/record?id=upper-case"},
      {"leading-zero-port", "https://127.0.0.1:0" + port + "/record?id=leading-zero-port"},
      {"fragment", "https://127.0.0.1:" + port + "/record?id=fragment#part"},
  };
  for (const auto& [id, url] : cases) {
    session_token().set("before");
    const FetchResponse fetched =
        run_sync(kivo_fetch({"POST", url, std::string(" fetch-token "), std::string("{}")}));
    EXPECT_EQ(fetched.status, 200) << id;
    EXPECT_EQ(session_token().get(), "fetch-token") << id;
    const FetchResponse uploaded = run_sync(
        kivo_upload_file({url, std::string("upload-token"), "a.txt", "text/plain", "content"}));
    EXPECT_EQ(uploaded.status, 200) << id;
    const auto got = records(id);
    ASSERT_EQ(got.size(), 2u) << id;
    for (const Echo& request : got) {
      EXPECT_EQ(request.value.at("url"), "/record?id=" + id) << id;
      EXPECT_EQ(request.value.at("port"), server().port()) << id;
    }
    EXPECT_EQ(got[0].one("authorization"), "Bearer fetch-token") << id;
    EXPECT_EQ(got[1].one("authorization"), "Bearer upload-token") << id;
  }
}

std::string encoded(const std::string& url) {
  std::string out;
  for (const char c : url) {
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

// The service answers with a redirect to `target`.
std::string redirect_to(const std::string& target, int status = 302) {
  return server().url("/redirect?status=" + std::to_string(status) + "&to=" + encoded(target));
}

TEST(ServiceOnly, RedirectsElsewhereAreRefusedBeforeAnythingIsSent) {
  PlainCatcher plain;
  const std::string port = std::to_string(server().port());
  // {id, target of the service's redirect}
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"to-other-port", server().url2("/record?id=to-other-port")},
      {"to-other-host", "https://localhost:" + port + "/record?id=to-other-host"},
      {"to-other-address", "https://127.0.0.2:" + port + "/record?id=to-other-address"},
      {"scheme-relative",
       "//127.0.0.1:" + std::to_string(server().port2()) + "/record?id=scheme-relative"},
      {"to-plain-http", "http://127.0.0.1:" + std::to_string(plain.port()) + "/record?id=p"},
      {"to-userinfo", "https://kivo@127.0.0.1:" + port + "/record?id=to-userinfo"},
  };
  session_token().set("unchanged");
  for (const auto& [id, target] : cases) {
    for (const int status : {302, 307}) {
      const std::string fetch_error =
          error_of(kivo_fetch({"post", redirect_to(target, status) + "&token=SECRET",
                               std::string("secret-token"), std::string("{}")},
                              std::chrono::seconds(5)));
      EXPECT_EQ(fetch_error.rfind("Ошибка сети: refused to follow a redirect to ", 0), 0u)
          << id << ": " << fetch_error;
      EXPECT_NE(fetch_error.find(" | direct: refused to follow a redirect to "), std::string::npos)
          << id << ": " << fetch_error;
      // The error names where the redirect led, never the path or query.
      EXPECT_EQ(fetch_error.find("/record"), std::string::npos) << fetch_error;
      EXPECT_EQ(fetch_error.find("SECRET"), std::string::npos) << fetch_error;
      const std::string upload_error = error_of(kivo_upload_file(
          {redirect_to(target, status), std::string("secret-token"), "a.txt", "text/plain", "x"},
          std::chrono::seconds(5)));
      EXPECT_EQ(upload_error.rfind("Ошибка загрузки файла: refused to follow a redirect to ", 0),
                0u)
          << id << ": " << upload_error;
    }
    EXPECT_EQ(records(id).size(), 0u) << id;
  }
  EXPECT_EQ(plain.received(), std::vector<std::string>{});
  EXPECT_EQ(session_token().get(), "secret-token");
}

TEST(ServiceOnly, RedirectsWithinTheServiceOriginAreFollowed) {
  const std::string port = std::to_string(server().port());
  // {id, target}: relative and absolute forms of the service's own origin.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"relative", "/record?id=relative"},
      {"absolute", server().url("/record?id=absolute")},
      {"other-spelling", "HTTPS://127.0.0.1:0" + port + "/record?id=other-spelling"},
      {"two-hops", "/redirect?status=307&to=" + encoded("/record?id=two-hops")},
  };
  for (const auto& [id, target] : cases) {
    const FetchResponse fetched = run_sync(
        kivo_fetch({"POST", redirect_to(target, 307), std::string("tok"), std::string("{}")}));
    EXPECT_EQ(fetched.status, 200) << id << ": " << fetched.body;
    const auto got = records(id);
    ASSERT_EQ(got.size(), 1u) << id;
    EXPECT_EQ(got[0].value.at("port"), server().port()) << id;
    EXPECT_EQ(got[0].one("authorization"), "Bearer tok") << id;
    EXPECT_EQ(got[0].one("origin"), config::service_origin()) << id;
    EXPECT_EQ(got[0].body(), "{}") << id;
  }
}

}  // namespace
}  // namespace kivo::net

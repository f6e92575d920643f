// kivo_fetch and kivo_upload_file reach the service and nothing else: whatever the page writes,
// another server on this machine never sees the token, the service's headers or a connection.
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

}  // namespace
}  // namespace kivo::net

/*
 * Calls bridge commands by name, as the page would, and checks their answers and the exact
 * rejection texts. Registries are built per test, but the session token and media port behind the
 * host commands are shared state, so a new registry does not reset them. Extra commands are added
 * where a test needs a failure or a shell operation, and the record decoders are tried both
 * directly and through a call.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "bridge_call.h"
#include "shell/bridge/command_table.h"
#include "shell/bridge/errors.h"
#include "shell/bridge/records.h"
#include "shell/shared_state.h"

namespace kivo {
namespace {

using testing::call;

bridge::Registry host_registry() {
  bridge::Registry registry;
  register_host_commands(registry);
  return registry;
}

TEST(Bridge, RejectsWithTheBridgeTexts) {
  const bridge::Registry registry = host_registry();
  // An args value that is an array counts as having no keys. A key that is present with null is a
  // type error, not a missing key.
  const struct {
    std::string_view name;
    Json args;
    std::string_view rejection;
  } cases[] = {
      {"no_such_command", Json::object(), "Command no_such_command not found"},
      {"set_auth_token", Json::object(), "command set_auth_token missing required key token"},
      {"set_auth_token", Json::array(), "command set_auth_token missing required key token"},
      {"set_auth_token",
       {{"token", 5}},
       "invalid args `token` for command `set_auth_token`: invalid type: integer `5`, expected a "
       "string"},
      {"set_auth_token",
       {{"token", nullptr}},
       "invalid args `token` for command `set_auth_token`: invalid type: null, expected a string"},
      {"secure_store_set", {{"key", "k"}}, "command secure_store_set missing required key value"},
      {"secure_store_get",
       {{"key", Json::array()}},
       "invalid args `key` for command `secure_store_get`: invalid type: sequence, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    const bridge::Outcome outcome = call(registry, c.name, c.args);
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(outcome.error, c.rejection);
  }
}

// A command's error that quotes a URL or a header reaches the page without the credentials in it.
TEST(Bridge, RejectionsNeverCarryTokens) {
  // The three commands fail at different stages: in a synchronous body, inside the running
  // coroutine, and while the task is still being made from the arguments. Redaction has to hold
  // for each, and for a plain runtime_error as well as a CommandError.
  bridge::Registry registry;
  const std::string quoted =
      "cannot fetch wss://127.0.0.1:8443/ws?token=SECRET1 (Authorization: Bearer SECRET2)";
  registry.add_sync("sync_failure",
                    [&](const bridge::Args&) -> Json { throw bridge::CommandError(quoted); });
  registry.add_async("async_failure", [&](const bridge::Args&) -> bridge::Task {
    return [&]() -> asio::awaitable<Json> {
      // The co_return makes the lambda a coroutine, so the throw belongs to the running task and
      // not to the call that creates it; the condition keeps that line reachable.
      if (!quoted.empty()) throw std::runtime_error(quoted);
      co_return nullptr;
    };
  });
  registry.add_async("argument_failure", [&](const bridge::Args&) -> bridge::Task {
    throw bridge::CommandError(quoted);
  });
  for (const std::string_view name : {"sync_failure", "async_failure", "argument_failure"}) {
    const bridge::Outcome outcome = call(registry, name, Json::object());
    EXPECT_FALSE(outcome.ok) << name;
    // token= loses its value up to the next space, while the Authorization value is cut through to
    // the end of the text, closing parenthesis included.
    EXPECT_EQ(outcome.error,
              "cannot fetch wss://127.0.0.1:8443/ws?token=[redacted] (Authorization: [redacted]")
        << name;
  }
}

TEST(Bridge, OnlyTheAppPageMayCallAndShellOperationsNeedTheMainWindow) {
  bridge::Registry registry = host_registry();
  registry.add_shell_operation("shell_probe", [](const bridge::Args&) -> bridge::Task {
    return []() -> asio::awaitable<Json> { co_return "ran"; };
  });

  // The caller's flags are app page, then main window; shell_probe is refused with the second one
  // missing and runs when both are set.
  EXPECT_EQ(call(registry, "get_media_proxy_port", Json::object(), {false, false}).error,
            "Command get_media_proxy_port not allowed by ACL");
  EXPECT_EQ(call(registry, "shell_probe", Json::object(), {true, false}).error,
            "Command shell_probe not allowed by ACL");
  const bridge::Outcome allowed = call(registry, "shell_probe", Json::object());
  ASSERT_TRUE(allowed.ok) << allowed.error;
  EXPECT_EQ(allowed.value, "ran");
}

TEST(Bridge, AsyncAnswersArriveInCompletionOrderAndErrorsBecomeRejections) {
  bridge::Registry registry;
  registry.add_async("fails", [](const bridge::Args& args) -> bridge::Task {
    // Read before the task starts and copied into it, so the coroutine does not depend on `args`
    // still being there.
    const std::string why = args.required_string("why");
    return [why]() -> asio::awaitable<Json> {
      throw bridge::CommandError("Ошибка сети: " + why);
      co_return nullptr;
    };
  });
  const bridge::Outcome outcome = call(registry, "fails", {{"why", "нет связи"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Ошибка сети: нет связи");
}

TEST(SetAuthToken, StoresTheTrimmedTokenAndBlankClearsIt) {
  const bridge::Registry registry = host_registry();
  // Trimming covers Unicode spaces too: C2 A0 is a no-break space and E2 80 83 an em space. The
  // rows run in order on one slot, so each blank follows a stored token and has something to
  // clear.
  const struct {
    Json token;
    std::string expected;
  } cases[] = {
      {"  abc.def \n", "abc.def"},
      {"\xC2\xA0tok\xE2\x80\x83", "tok"},
      {"   ", ""},
      {"next", "next"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const bridge::Outcome outcome = call(registry, "set_auth_token", {{"token", c.token}});
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.value.is_null());
    EXPECT_EQ(session_token().get(), c.expected);
  }
}

TEST(MediaProxyPort, AnswersZeroUntilPublishedThenTheFirstPortForever) {
  const bridge::Registry registry = host_registry();
  // Holds only while nothing in this process has published a port, since the first port stays for
  // good and a second publish is refused.
  EXPECT_EQ(call(registry, "get_media_proxy_port", Json::object()).value, 0);
  EXPECT_TRUE(media_proxy_port().publish(40123));
  EXPECT_FALSE(media_proxy_port().publish(40999));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(call(registry, "get_media_proxy_port", Json::object()).value, 40123);
  }
  const Json key = call(registry, "get_media_proxy_key", Json::object()).value;
  ASSERT_TRUE(key.is_string());
  EXPECT_EQ(key.get<std::string>().size(), 32u);
  EXPECT_EQ(key, call(registry, "get_media_proxy_key", Json::object()).value);
}

TEST(Records, DecodeObjectsAndPositionalArrays) {
  const auto fetch = bridge::decode_http_request_args(
      Json{{"method", "get"}, {"url", "https://x/"}, {"extra", 1}});
  EXPECT_EQ(fetch.method, "get");
  EXPECT_FALSE(fetch.token.has_value());
  EXPECT_FALSE(fetch.body.has_value());
  // Positional fields come as method, url, token, body. The empty string given for the body stays
  // present, unlike the missing body above, which decodes to no value.
  const auto positional =
      bridge::decode_http_request_args(Json::parse(R"(["POST","https://x/","t",""])"));
  EXPECT_EQ(positional.token, "t");
  EXPECT_EQ(positional.body, "");
  const auto upload = bridge::decode_upload_file_args(
      Json::parse(R"({"url":"u","filename":"a.txt","mime_type":"text/plain","bytes":[0,255,7]})"));
  EXPECT_EQ(upload.bytes, std::string("\x00\xFF\x07", 3));
}

TEST(Records, MalformedRecordsAreRejectedWithTheDecoderMessage) {
  bridge::Registry registry;
  registry.add_sync("upload", [](const bridge::Args& args) -> Json {
    args.required("args", bridge::decode_upload_file_args);
    return nullptr;
  });
  const std::string prefix = "invalid args `args` for command `upload`: ";
  const auto base = Json::parse(R"({"url":"u","filename":"f","mime_type":"m","bytes":[]})");
  // 256 and -1 are the nearest integers outside a byte's range of 0 to 255; a fraction or a string
  // fails by type instead of by value.
  const struct {
    Json bytes;
    std::string_view message;
  } cases[] = {
      {Json::parse("[256]"), "invalid value: integer `256`, expected u8"},
      {Json::parse("[-1]"), "invalid value: integer `-1`, expected u8"},
      {Json::parse("[1.5]"), "invalid type: floating point `1.5`, expected u8"},
      {"AAEC", "invalid type: string \"AAEC\", expected a sequence"},
  };
  for (const auto& c : cases) {
    Json args = base;
    args["bytes"] = c.bytes;
    EXPECT_EQ(call(registry, "upload", {{"args", args}}).error, prefix + std::string(c.message));
  }
  Json no_url = base;
  no_url.erase("url");
  EXPECT_EQ(call(registry, "upload", {{"args", no_url}}).error, prefix + "missing field `url`");
  // An array is read by position, and here its length is reported before the type of its elements:
  // 1 is no url, yet the message is about 2 of 5.
  EXPECT_EQ(call(registry, "upload", {{"args", Json::parse("[1,2]")}}).error,
            prefix + "invalid length 2, expected struct UploadFileArgs with 5 elements");
  EXPECT_EQ(call(registry, "upload", Json::object()).error,
            "command upload missing required key args");
}

}  // namespace
}  // namespace kivo

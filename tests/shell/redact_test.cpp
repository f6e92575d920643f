/*
 * Feeds log-like texts to redact_secrets and compares the whole result, so both a secret left in
 * and an innocent character lost will show.
 */
#include "shell/redact.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// A match depends on the parameter name, not its value: "name=token" stays. The hidden value stops
// at an ampersand, a hash, a quote or a space, and an empty value still gets the placeholder. An
// Authorization header loses the rest of its line, scheme word included, but the following line is
// kept.
TEST(RedactSecrets, HidesTokensInUrlsAndHeadersAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"wss://127.0.0.1:8443/v2/comm/ws?token=abc.DEF-123",
       "wss://127.0.0.1:8443/v2/comm/ws?token=[redacted]"},
      {"cannot fetch https://h/x?a=1&token=SECRET&b=2: failed",
       "cannot fetch https://h/x?a=1&token=[redacted]&b=2: failed"},
      {"https://h/x?access_token=S1#refresh_token=S2",
       "https://h/x?access_token=[redacted]#refresh_token=[redacted]"},
      {"https://h/?TOKEN=S%20x y", "https://h/?TOKEN=[redacted] y"},
      {"'https://h/?token=S' and \"https://h/?secret=S\"",
       "'https://h/?token=[redacted]' and \"https://h/?secret=[redacted]\""},
      {"login?password=hunter2&user=anna", "login?password=[redacted]&user=anna"},
      {"token=", "token=[redacted]"},
      {"Authorization: Bearer S\nnext line", "Authorization: [redacted]\nnext line"},
      {"authorization:S", "authorization: [redacted]"},
      {"sent Bearer S.t-u, then", "sent Bearer [redacted], then"},
      {"?authorization=S", "?authorization=[redacted]"},
      // Nothing that only looks alike.
      {"Failed to connect to 127.0.0.1 port 1 after 0 ms",
       "Failed to connect to 127.0.0.1 port 1 after 0 ms"},
      {"https://h/x?tok=1&name=token", "https://h/x?tok=1&name=token"},
      {"Ошибка сети: a | direct: b", "Ошибка сети: a | direct: b"},
      {"unbearer x", "unbearer x"},
      {"", ""},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(redact_secrets(text), redacted) << text;
}

}  // namespace
}  // namespace kivo

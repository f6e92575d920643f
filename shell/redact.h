#pragma once

#include <string>
#include <string_view>

namespace kivo {

// `text` with the credentials a URL or a header may carry replaced by "[redacted]": the value of
// every parameter whose name holds "token", "secret", "password" or "authorization" (any letter
// case, as in "?token=…" or "&access_token=…"), what follows "Bearer ", and the rest of an
// "Authorization:" line. For texts that leave the process or reach the page: error messages and
// log lines that may name a URL or a header.
std::string redact_secrets(std::string_view text);

}  // namespace kivo

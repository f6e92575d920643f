// Feeds arbitrary bytes to the media proxy's request-head reader in arbitrary pieces, then runs the
// request decision and the answer-head writer over whatever it read. Besides crashes and leaks it
// traps when the reader's limits or the decoder's output guarantees do not hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/net/media_request.h"
#include "shell/text.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo::net::RequestHeadReader;
  if (size < 2) return 0;
  // The first byte picks the piece size and how the stream ends; the second the limits.
  const std::size_t piece = 1 + data[0] % 64;
  const bool end_of_stream = data[0] & 0x40;
  const kivo::net::RequestHeadLimits limits{.max_line_bytes = 16 + data[1] % 240u,
                                            .max_header_lines = data[1] % 8u};
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  RequestHeadReader reader(limits);
  for (std::size_t at = 0; at < bytes.size() && !reader.done(); at += piece) {
    reader.feed(bytes.substr(at, piece));
  }
  if (!reader.done()) {
    if (data[0] & 0x80) {
      reader.expire();
    } else {
      reader.finish(end_of_stream);
    }
  }
  check(reader.done());

  const auto& head = reader.head();
  if (reader.state() != RequestHeadReader::State::dropped) {
    check(kivo::text::is_valid_utf8(head.request_line));
    const std::size_t newline = head.request_line.find('\n');
    check(newline == std::string::npos || newline + 1 == head.request_line.size());
    check(head.request_line.size() <= limits.max_line_bytes + 2);
  }
  if (head.range) check(head.range->size() <= limits.max_line_bytes);

  const std::string_view target = kivo::net::request_target(head.request_line);
  check(target.size() <= head.request_line.size());
  if (const auto raw = kivo::net::raw_url_value(target)) {
    check(raw->find('&') == std::string_view::npos);
    const std::string decoded = kivo::net::decode_query_value(*raw);
    check(kivo::text::is_valid_utf8(decoded));
  }
  // Whatever the bytes, decoding yields valid UTF-8.
  const std::string decoded_all = kivo::net::decode_query_value(bytes);
  check(kivo::text::is_valid_utf8(decoded_all));

  const std::string key = "00112233445566778899aabbccddeeff";
  const kivo::net::MediaPolicy policy{"https://svc.test/", key, 8080};
  if (const auto relay = kivo::net::evaluate_media_request(head, policy)) {
    check(relay->url.rfind("https://svc.test/", 0) == 0);
    check(head.host == "127.0.0.1:8080");
    check(relay->range == head.range);
  }

  // The answer head must never carry a line break from an upstream header value.
  std::vector<kivo::net::Header> headers;
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::size_t cut =
        std::min<std::size_t>(rest.size(), 1 + static_cast<unsigned char>(rest[0]) % 32u);
    headers.push_back({"content-type", std::string(rest.substr(0, cut))});
    rest.remove_prefix(cut);
  }
  const std::uint16_t status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string answer = kivo::net::build_media_response_head(status, headers, "kivo://x");
  const std::size_t body = answer.find("\r\n\r\n");
  check(body != std::string::npos && body + 4 == answer.size());
  for (char c : answer) check(c == '\t' || c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7E));
  return 0;
}

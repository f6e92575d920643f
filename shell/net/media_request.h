#pragma once

// The media proxy's protocol logic, kept free of sockets so that it can be unit-tested and fuzzed
// over plain bytes: reading a request head under size limits, deciding whether a request may be
// relayed, and writing the answer's head.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/net/http_client.h"

namespace kivo::net {

// The two fixed answers, byte for byte.
inline constexpr std::string_view kMediaRefusal =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::string_view kMediaUpstreamFailure =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";

struct RequestHeadLimits {
  // Bytes of one line without its line break (LF or CR LF).
  std::size_t max_line_bytes = 8 * 1024;
  // Header lines, not counting the empty line that ends the head.
  std::size_t max_header_lines = 100;
};

struct RequestHead {
  // The first line as read, line break included.
  std::string request_line;
  // Trimmed value of the last Range line.
  std::optional<std::string> range;
  // Trimmed value of the last Host line and how many Host lines there were.
  std::string host;
  std::size_t host_lines = 0;
};

// Reads one request head from bytes as they arrive. Lines end at a line feed; a line cut short by
// the end of the stream still counts as a line.
class RequestHeadReader {
 public:
  enum class State {
    request_line,  // waiting for the rest of the request line
    headers,       // request line read, waiting for the rest of the head
    complete,      // the head is over: answer the request
    refused,       // a limit was exceeded after the request line: answer with the refusal
    dropped,       // nothing usable arrived: close without a word
  };

  explicit RequestHeadReader(RequestHeadLimits limits = {}) : limits_(limits) {}

  // Consumes bytes until the head is over; bytes after the head (a request body) are ignored.
  State feed(std::string_view bytes);
  // The peer closed its side (end_of_stream) or reading failed.
  State finish(bool end_of_stream);
  // The time allowed for the head ran out.
  State expire();

  State state() const { return state_; }
  bool done() const { return state_ != State::request_line && state_ != State::headers; }
  const RequestHead& head() const { return head_; }

 private:
  void take_line(std::string_view line);
  void take_header_line(std::string_view line);
  void over_limit();

  RequestHeadLimits limits_;
  State state_ = State::request_line;
  std::string pending_;
  std::size_t header_lines_ = 0;
  RequestHead head_;
};

// Percent and plus decoding of a query value; a "%" without two hexadecimal digits after it stays
// as it is. The result is read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string decode_query_value(std::string_view raw);

// The second white-space separated word of the request line, or empty text.
std::string_view request_target(std::string_view request_line);

// The text after the first "url=" of the target up to the next "&", or nullopt without "url=".
std::optional<std::string_view> raw_url_value(std::string_view target);

// The value of the first query parameter named exactly "key", or nullopt.
std::optional<std::string_view> query_key(std::string_view target);

// Compares in time that depends only on the lengths, so a wrong key reveals nothing of the right
// one.
bool key_matches(std::string_view candidate, std::string_view expected);

// Whether exactly one Host line named the listener itself, as a page on another name (DNS
// rebinding) would not.
bool host_matches(const RequestHead& head, std::uint16_t port);

// Byte-exact prefix test: only URLs of the service itself are relayed.
bool has_allowed_prefix(std::string_view url, std::string_view allowed_prefix);

struct MediaPolicy {
  std::string_view allowed_prefix;  // service base URL followed by "/"
  std::string_view key;             // the key every request must carry
  std::uint16_t port = 0;           // the listener's port, for the Host check
};

struct MediaTarget {
  std::string url;
  std::optional<std::string> range;
};

// The upstream request to make for a complete head, or nullopt when the request is refused.
std::optional<MediaTarget> evaluate_media_request(const RequestHead& head,
                                                  const MediaPolicy& policy);

// The standard reason phrase of a status code, "OK" for codes without one.
std::string_view reason_phrase(std::uint16_t status);

// Space to tilde and tab only: what may be copied into the answer's head.
bool is_visible_ascii(std::string_view value);

// The head of a relayed answer: status line, CORS and Connection lines, then the headers a media
// element needs, each only when its first value is visible ASCII.
std::string build_media_response_head(std::uint16_t status, const std::vector<Header>& headers,
                                      std::string_view allow_origin);

}  // namespace kivo::net

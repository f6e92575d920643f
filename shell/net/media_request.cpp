/*
 * Turns the bytes of one request head into either an upstream URL or a refusal, and writes the
 * head of the relayed answer. The reader is a state machine: feed cuts the input at line feeds,
 * the first line becomes the request line and later ones are header lines, until a final state is
 * reached that no later call changes. evaluate_media_request then checks the finished head in the
 * order host, key, URL prefix. The parsing helpers return views into the request line, so the head
 * must outlive them.
 */
#include "shell/net/media_request.h"

#include <array>
#include <charconv>

#include <sodium.h>

#include "shell/text.h"

namespace kivo::net {
namespace {

// Folds only A to Z and ignores the locale; bytes above 0x7F must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Byte length of the Unicode white-space character starting at s[i], or 0. The text is valid
// UTF-8, so a match can only start on a character boundary.
std::size_t white_space_length(std::string_view s, std::size_t i) {
  // Reading past the end gives 0, which fits no pattern below, so a sequence cut off at the end
  // needs no bounds checks of its own.
  const auto byte = [&](std::size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u;
  };
  const unsigned b0 = byte(i);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (b0 == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;
  if (b0 == 0xE2 && byte(i + 1) == 0x80) {
    // 80 to 8A is U+2000 to U+200A, then come U+2028, U+2029 and U+202F. The zero-width space
    // U+200B (8B) is not white space and stays out.
    const unsigned b2 = byte(i + 2);
    if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
  }
  if (b0 == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;
  if (b0 == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;
  return 0;
}

// Answers -1 for anything but a hexadecimal digit, so callers must test the sign before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

RequestHeadReader::State RequestHeadReader::feed(std::string_view bytes) {
  while (!done() && !bytes.empty()) {
    const std::size_t line_feed = bytes.find('\n');
    if (line_feed == std::string_view::npos) {
      // pending_ carries an unfinished line from one call to the next.
      pending_.append(bytes);
      // One byte over the limit may still be the CR of a CR LF.
      const std::size_t max = limits_.max_line_bytes;
      // With a limit of 8192, 8193 pending bytes pass only when the last is a CR. If no line feed
      // follows it, the next byte makes 8194 and the line is over the limit.
      if (pending_.size() > max + 1 || (pending_.size() == max + 1 && pending_.back() != '\r')) {
        over_limit();
      }
      return state_;
    }
    // The line feed stays in the line, since the request line is stored with its break; the break
    // is only left out of the length. "abc\r\n" is 5 bytes but counts as 3.
    pending_.append(bytes.substr(0, line_feed + 1));
    bytes.remove_prefix(line_feed + 1);
    const std::size_t break_bytes =
        pending_.size() >= 2 && pending_[pending_.size() - 2] == '\r' ? 2 : 1;
    if (pending_.size() - break_bytes > limits_.max_line_bytes) {
      over_limit();
      return state_;
    }
    std::string line;
    // The swap leaves pending_ empty for the next line and gives take_line a view of a string that
    // nothing else changes.
    line.swap(pending_);
    take_line(line);
  }
  return state_;
}

// Closes the head when no more bytes will come. At the end of the stream an unfinished line is
// still taken: "GET /a HTTP/1.1" without a line feed becomes the request line and the head is
// complete. After a read error the unfinished line is not used.
RequestHeadReader::State RequestHeadReader::finish(bool end_of_stream) {
  if (done()) return state_;
  if (end_of_stream && !pending_.empty()) {
    std::string line;
    line.swap(pending_);
    take_line(line);
    // The last line may itself have dropped or refused the request, and that result must not be
    // overwritten below.
    if (done()) return state_;
  }
  // Nothing more will come: without a request line there is nothing to answer; after it, the
  // head simply ends here.
  state_ = state_ == State::request_line ? State::dropped : State::complete;
  return state_;
}

// Treats running out of time like exceeding a limit, so the state reached decides between silence
// and a refusal. A head that is already over keeps its state.
RequestHeadReader::State RequestHeadReader::expire() {
  if (!done()) over_limit();
  return state_;
}

// A request line that never ends is not worth an answer; once it is there, the client learns
// that its head was refused.
void RequestHeadReader::over_limit() {
  state_ = state_ == State::request_line ? State::dropped : State::refused;
}

void RequestHeadReader::take_line(std::string_view line) {
  if (state_ == State::request_line) {
    // request_target later walks this line by characters and relies on it being valid UTF-8.
    if (!text::is_valid_utf8(line)) {
      state_ = State::dropped;
      return;
    }
    head_.request_line.assign(line);
    state_ = State::headers;
    return;
  }
  take_header_line(line);
}

void RequestHeadReader::take_header_line(std::string_view line) {
  // An unreadable header line ends the head; the request itself still stands.
  if (!text::is_valid_utf8(line)) {
    state_ = State::complete;
    return;
  }
  const std::string_view trimmed = text::trim(line);
  // A line that trims to nothing ends the head, not just a bare line break.
  if (trimmed.empty()) {
    state_ = State::complete;
    return;
  }
  // Counted before the colon is looked for, so lines that are skipped below use up the limit too.
  // With a limit of 100 the 101st line refuses the request.
  if (++header_lines_ > limits_.max_header_lines) {
    state_ = State::refused;
    return;
  }
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return;
  // The name is not trimmed before the colon: "Host : x" gives "Host " and does not count as a
  // Host line.
  const std::string_view name = trimmed.substr(0, colon);
  const std::string_view value = text::trim(trimmed.substr(colon + 1));
  if (equals_ignoring_ascii_case(name, "range")) {
    head_.range.emplace(value);
  } else if (equals_ignoring_ascii_case(name, "host")) {
    head_.host.assign(value);
    // host only keeps the last value, so the count is what lets host_matches notice repeated
    // lines.
    ++head_.host_lines;
  }
}

std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    // Both digits must lie inside the text. "%2F" gives 2 * 16 + 15 = 47, a slash, while "%4" at
    // the end is copied as it stands. Decoding happens once, so "%252F" becomes "%2F".
    if (c == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c == '+' ? ' ' : c);
  }
  // UTF-8 is read only after all escapes are decoded, because one character may span several of
  // them, as in "%C3%A9".
  return text::decode_utf8_lossy(bytes);
}

// Skips white space, then measures a word, until the second word is found: "GET /m?key=a HTTP/1.1"
// gives "/m?key=a".
std::string_view request_target(std::string_view line) {
  std::size_t i = 0;
  int word = 0;
  while (i < line.size()) {
    while (i < line.size()) {
      const std::size_t n = white_space_length(line, i);
      if (n == 0) break;
      i += n;
    }
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && white_space_length(line, i) == 0) ++i;
    if (++word == 2) return line.substr(start, i - start);
  }
  return {};
}

std::optional<std::string_view> raw_url_value(std::string_view target) {
  const std::size_t at = target.find("url=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = target.substr(at + 4);
  // Without a "&" find answers npos and substr takes the whole rest. The cut comes before
  // decoding, so a "&" that belongs to the URL has to arrive as "%26".
  return rest.substr(0, rest.find('&'));
}

// Walks the parameters one by one, so "xkey=" does not match. For "?a=1&key=abc" it passes over
// "a=1" and answers "abc". The value is not percent-decoded and must arrive in the same bytes as
// the expected key.
std::optional<std::string_view> query_key(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    if (param.substr(0, 4) == "key=") return param.substr(4);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

bool key_matches(std::string_view candidate, std::string_view expected) {
  // An empty expected key would otherwise match a bare "key=". Equal sizes are also required
  // because sodium_memcmp reads the same number of bytes from both sides.
  if (expected.empty() || candidate.size() != expected.size()) return false;
  return sodium_memcmp(candidate.data(), expected.data(), expected.size()) == 0;
}

bool host_matches(const RequestHead& head, std::uint16_t port) {
  if (head.host_lines != 1) return false;
  constexpr std::string_view kLoopback = "127.0.0.1:";
  if (head.host.substr(0, kLoopback.size()) != kLoopback) return false;
  const std::string_view digits = std::string_view(head.host).substr(kLoopback.size());
  // A 16-bit port has at most five digits, so to_chars always has room. The port is compared as
  // text: for 8080, "08080" does not match.
  std::array<char, 8> expected{};
  const auto written = std::to_chars(expected.data(), expected.data() + expected.size(), port);
  return digits == std::string_view(expected.data(), written.ptr - expected.data());
}

bool has_allowed_prefix(std::string_view url, std::string_view allowed_prefix) {
  return url.size() >= allowed_prefix.size() &&
         url.substr(0, allowed_prefix.size()) == allowed_prefix;
}

// Each failed check gives the same nullopt, so the caller cannot tell which one it was.
std::optional<MediaTarget> evaluate_media_request(const RequestHead& head,
                                                  const MediaPolicy& policy) {
  if (!host_matches(head, policy.port)) return std::nullopt;
  const std::string_view target = request_target(head.request_line);
  const std::optional<std::string_view> key = query_key(target);
  if (!key || !key_matches(*key, policy.key)) return std::nullopt;
  const std::optional<std::string_view> raw = raw_url_value(target);
  if (!raw) return std::nullopt;
  std::string url = decode_query_value(*raw);
  // Tested on the decoded URL because that is the string requested upstream.
  if (!has_allowed_prefix(url, policy.allowed_prefix)) return std::nullopt;
  return MediaTarget{std::move(url), head.range};
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "OK";
  }
}

// Refusing CR and LF keeps a value from ending its header line early. An empty value passes.
bool is_visible_ascii(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string build_media_response_head(std::uint16_t status, const std::vector<Header>& headers,
                                      std::string_view allow_origin) {
  // Other upstream headers are left out. The names are written in this order and spelling,
  // whatever the upstream used.
  static constexpr std::array<std::string_view, 4> kRelayed = {"content-type", "content-length",
                                                               "content-range", "accept-ranges"};
  std::string head = "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += reason_phrase(status);
  head += "\r\nAccess-Control-Allow-Origin: ";
  head += allow_origin;
  // Closing the connection marks the end of the body when no Content-Length is relayed.
  head += "\r\nConnection: close\r\n";
  for (const std::string_view name : kRelayed) {
    for (const Header& header : headers) {
      if (!equals_ignoring_ascii_case(header.name, name)) continue;
      if (is_visible_ascii(header.value)) {
        head += name;
        head += ": ";
        head += header.value;
        head += "\r\n";
      }
      // The first header of a name decides: if its value was skipped, a later one of the same name
      // is not tried.
      break;
    }
  }
  head += "\r\n";
  return head;
}

}  // namespace kivo::net

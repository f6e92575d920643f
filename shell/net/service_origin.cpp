#include "shell/net/service_origin.h"

#include <array>

#include "shell/config.h"

namespace kivo::net {
namespace {

// Bytes a URL may hold at all: printable ASCII without the backslash. A browser drops tabs and
// line breaks wherever they are, trims spaces and control characters at the ends and takes a
// backslash for a slash in http and https URLs; libcurl does none of that, so any of them could
// make the two readers disagree about the host.
constexpr std::array<bool, 256> kUrlBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x21; c < 0x7F; ++c) table[c] = c != '\\';
  return table;
}();

// Host name bytes after lower-casing; a percent sign would be decoded by a browser, so it is out.
constexpr std::array<bool, 256> kHostBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  table['-'] = table['.'] = table['_'] = true;
  return table;
}();

constexpr std::array<bool, 256> kIpv6Bytes = [] {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'f'; ++c) table[c] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  table[':'] = table['.'] = true;
  return table;
}();

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool all_of(std::string_view s, const std::array<bool, 256>& table) {
  for (const char c : s) {
    if (!table[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

// The digits after the host's colon; empty means the default port.
std::optional<std::uint16_t> parse_port(std::string_view digits, std::string_view scheme) {
  if (digits.empty()) return default_port(scheme);
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view url) {
  if (!all_of(url, kUrlBytes)) return std::nullopt;

  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  ParsedUrl parsed;
  parsed.origin.scheme = lower_copy(url.substr(0, colon));
  if (parsed.origin.scheme != "http" && parsed.origin.scheme != "https") return std::nullopt;
  // A browser skips any number of slashes here and libcurl does not: exactly two, as written by
  // everyone.
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//" || rest.substr(2, 1) == "/") return std::nullopt;
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // User information has no place in a service URL, and where it ends is where readers differ.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view after_host;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    after_host = authority.substr(close + 1);
    parsed.origin.host = lower_copy(host);
    if (!all_of(std::string_view(parsed.origin.host).substr(1, host.size() - 2), kIpv6Bytes))
      return std::nullopt;
  } else {
    const std::size_t port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    after_host =
        port_colon == std::string_view::npos ? std::string_view() : authority.substr(port_colon);
    parsed.origin.host = lower_copy(host);
    if (!all_of(parsed.origin.host, kHostBytes)) return std::nullopt;
  }
  if (host.empty() || host == "[]") return std::nullopt;
  if (after_host.empty()) {
    parsed.origin.port = default_port(parsed.origin.scheme);
  } else {
    if (after_host.front() != ':') return std::nullopt;
    const auto port = parse_port(after_host.substr(1), parsed.origin.scheme);
    if (!port) return std::nullopt;
    parsed.origin.port = *port;
  }

  rest = rest.substr(0, rest.find('#'));
  parsed.path_and_query = rest;
  return parsed;
}

std::string certificate_host(std::string_view base_url) {
  const std::optional<ParsedUrl> parsed = parse_url(base_url);
  if (!parsed || parsed->origin.scheme != "https") return {};
  std::string host = parsed->origin.host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

std::string serialize(const Origin& origin) {
  std::string out = origin.scheme + "://" + origin.host;
  if (origin.port != default_port(origin.scheme)) out += ":" + std::to_string(origin.port);
  return out;
}

ServiceOrigin::ServiceOrigin(std::string_view base_url) {
  if (const auto parsed = parse_url(base_url)) {
    origin_ = parsed->origin;
    serialized_ = serialize(*origin_);
  }
}

std::optional<std::string> ServiceOrigin::request_url(std::string_view url) const {
  if (!origin_) return std::nullopt;
  const auto parsed = parse_url(url);
  if (!parsed || parsed->origin != *origin_) return std::nullopt;
  std::string out;
  out.reserve(serialized_.size() + parsed->path_and_query.size() + 1);
  out += serialized_;
  // An empty path is "/" for http and https, also in front of a query.
  if (parsed->path_and_query.empty() || parsed->path_and_query.front() != '/') out += '/';
  out += parsed->path_and_query;
  return out;
}

const ServiceOrigin& configured_service_origin() {
  static const ServiceOrigin origin(config::service_base_url());
  return origin;
}

}  // namespace kivo::net

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which URLs the network commands may reach. The page talks only to the service, so a request
// goes out only when its URL names the service's own origin, read the way a browser reads it; the
// URL the HTTP client gets is rebuilt from what was checked, so libcurl cannot read it otherwise.
namespace kivo::net {

struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 0;

  bool operator==(const Origin&) const = default;
};

struct ParsedUrl {
  Origin origin;
  // Path and query, "/" when the URL has neither; the fragment is left out, as it never goes on
  // the wire.
  std::string_view path_and_query;
};

// Reads an absolute http or https URL with the browser's rules for those schemes (letter case of
// scheme and host, the default port), but refuses every form where the rules leave room for
// another reader to see a different host: user information, a backslash, white space or control
// characters anywhere, non-ASCII bytes, more or fewer than two slashes after the scheme, percent
// signs or other odd characters in the host, a port that is not a number up to 65535.
std::optional<ParsedUrl> parse_url(std::string_view url);

// scheme "://" host, then ":" port unless the port is the scheme's default.
std::string serialize(const Origin& origin);

class ServiceOrigin {
 public:
  // From the service's base URL; one that cannot be read lets nothing through.
  explicit ServiceOrigin(std::string_view base_url);

  // The URL to hand to the HTTP client: this origin followed by the path and query of `url`, or
  // nothing when `url` is not on this origin.
  std::optional<std::string> request_url(std::string_view url) const;

 private:
  std::optional<Origin> origin_;
  std::string serialized_;
};

// The host name a TLS certificate of the service at `base_url` is checked against: lower case, an
// IPv6 address without its brackets. Empty when the URL is not an https URL that parse_url reads:
// then no certificate is to be trusted for it.
std::string certificate_host(std::string_view base_url);

// The origin of config::service_base_url(), read once.
const ServiceOrigin& configured_service_origin();

}  // namespace kivo::net

#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace kivo::net {

// A failed attempt: no connection, TLS failure, time limit, unusable URL or header value, or a
// body that broke off. `description` is the HTTP client's own text.
class HttpFailure : public std::exception {
 public:
  explicit HttpFailure(std::string description) : description_(std::move(description)) {}
  const char* what() const noexcept override { return description_.c_str(); }
  const std::string& description() const { return description_; }

 private:
  std::string description_;
};

struct Header {
  std::string name;
  std::string value;
};

// A request body read when libcurl asks for it, from any offset (a file on disk, say), so sending
// it holds no copy of it in memory. Its size is fixed when the request starts.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to `length` bytes from `offset` into `out`, answers how many (0 only at the end), or
  // nullopt when the bytes cannot be read. Called on the client's network thread.
  virtual std::optional<std::size_t> read_at(std::uint64_t offset, char* out,
                                             std::size_t length) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent first, in this order: a list built once and shared by many requests, such as the
  // headers every request to the service carries. May be null.
  std::shared_ptr<const std::vector<Header>> common_headers;
  // Sent after those, in this order. A header named like one of the client's defaults (Accept)
  // replaces it.
  std::vector<Header> headers;
  // No body when empty; an empty string is an empty body.
  std::optional<std::string> body;
  // A body sent as these pieces one after another, when `body` is empty; none when there are no
  // pieces. A large piece can so be shared by several requests (the attempts of one upload)
  // without being copied into each.
  std::vector<std::shared_ptr<const std::string>> body_pieces;

  // When set, a redirect is followed only to a URL this accepts (absolute, as libcurl resolved
  // it); any other fails the attempt before a connection is made there.
  std::function<bool(std::string_view url)> may_redirect_to;

  // A body read from this source, when there is neither `body` nor `body_pieces`.
  std::shared_ptr<BodySource> body_source;

  bool has_body() const { return body.has_value() || !body_pieces.empty() || body_source; }
  // Limit for the whole exchange of this attempt, from connecting until the body has been read.
  // Zero means no limit.
  std::chrono::milliseconds time_limit{0};
  // The attempt fails when no bytes have moved either way for this long (whole seconds; zero means
  // no such limit). For transfers whose length rules out a limit on their whole time.
  std::chrono::seconds stall_limit{0};
  // Called on the network thread as the request's body goes out, with the bytes sent so far and
  // the body's length; answering false stops the attempt. Not called when empty.
  std::function<bool(std::uint64_t sent, std::uint64_t total)> on_progress;
};

struct ResponseHead {
  std::uint16_t status = 0;
  // Headers of the final response (after redirects), names in lower case, in received order.
  std::vector<Header> headers;

  // First value of a header, looked up by its lower-case name.
  std::optional<std::string> first(std::string_view lower_case_name) const;
};

// The body of a response, pulled piece by piece. While nobody asks for the next piece the
// transfer is paused, so a slow reader slows the sender instead of growing a buffer. Destroying the
// reader aborts the transfer.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The next piece of the body (never empty), or nullopt at its end. Throws HttpFailure when the
  // transfer fails or its time limit is reached.
  virtual asio::awaitable<std::optional<std::string>> next() = 0;
  // Hands back a piece the caller is done with, so that a later piece can be received into its
  // memory instead of a new allocation. Optional.
  virtual void give_back(std::string piece) { (void)piece; }
};

struct Response {
  ResponseHead head;
  std::unique_ptr<BodyReader> body;
};

// An answer read to its end, for callers that need only its status and body.
struct WholeResponse {
  std::uint16_t status = 0;
  std::string body;
  // Set when the final head arrived but the body broke off; `body` is then empty.
  std::optional<std::string> body_failure;
};

// An outbound HTTP/1.1 client with its own cookie jar and connection cache. Safe for concurrent
// use; transfers are driven on the async runtime without a thread per transfer.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and completes when the final response head has arrived. Throws HttpFailure.
  virtual asio::awaitable<Response> send(Request request) = 0;
  // Sends the request and reads the whole answer in one wait, without keeping its headers. Throws
  // HttpFailure when no final head arrived, so the request may be tried again; a body that broke
  // off after the head is reported in WholeResponse::body_failure instead.
  virtual asio::awaitable<WholeResponse> fetch(Request request) = 0;
};

// Builds a client; with direct = true no proxy is ever used. A client that cannot be built stops
// the process with a fatal error.
std::unique_ptr<HttpClient> build_http_client(bool direct);

// The two shared clients, each built on first use, exactly once even under concurrent first calls.
// default_client takes its proxy from the environment the way libcurl reads it, per request:
// https_proxy or HTTPS_PROXY for https URLs, http_proxy (lower case only: libcurl ignores
// HTTP_PROXY, which CGI-style environments can fill from a request header) for http URLs,
// all_proxy / ALL_PROXY when the scheme's own variable is unset, and no_proxy / NO_PROXY for
// the exceptions. direct_client uses
// no proxy at all.
HttpClient& default_client();
HttpClient& direct_client();
bool direct_client_built();
// How many clients build_http_client has made in this process.
std::size_t http_clients_built();

// Reads the rest of a body into one string. Throws HttpFailure.
asio::awaitable<std::string> read_all(BodyReader& body);

}  // namespace kivo::net

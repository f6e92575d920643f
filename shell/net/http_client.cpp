// The libcurl client behind every request to the service. Of the per-request shortcuts once added
// for fetch_bench, two remain because the benchmark shows their gain above its noise (release
// build, `fetch_bench 32`; each variant's kivo/libcurl ratio divided by the full client's in the
// same round; alternated rounds on 2026-12-18 under a load average of 33 to 54):
// - a kivo_fetch answer completes on the network thread, where it was finished, instead of waking
//   a worker: without it requests cost 1.68 times as much sequentially and 1.14 times with 32 in
//   flight (medians of 16 rounds; worse in 16 and 15 of them);
// - header lists are shared: kivo_fetch hands one list to request after request and the client
//   keeps the libcurl list it built from it; rebuilding both per request cost 1.04 to 1.05
//   sequentially and 1.05 with 32 in flight (36 rounds; worse in 34 and 30 of them).
// Setting only the options that changed on a reused handle was taken out: 1.02 sequentially and
// within the noise with 32 in flight (quartiles 1.00 to 1.06), so every request sets its options.
#include "shell/net/http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/config.h"
#include "shell/net/request_parts.h"
#include "shell/runtime.h"

namespace kivo::net {
namespace {

// A transfer paused by a slow reader keeps at most this much of its body here; everything beyond
// stays in libcurl's receive buffer and the kernel's socket buffer until the reader asks again.
// Each time a piece fills up the transfer pauses and resumes, so smaller pieces cost throughput
// (256 KiB streamed HTTPS noticeably slower than 1 MiB).
constexpr std::size_t kPieceLimit = 1024 * 1024;
constexpr long kReceiveBufferSize = 128 * 1024;
// First allocation for a body of unknown length; it grows by doubling from there.
constexpr std::size_t kUnknownLengthReserve = 16 * 1024;
// Content-Length is only a hint: a whole body is never reserved beyond this up front.
constexpr std::size_t kWholeReserveLimit = 16 * 1024 * 1024;
constexpr long kMaxRedirects = 10;
// Finished easy handles kept for the next transfers, with their buffers.
constexpr std::size_t kIdleHandles = 64;
// Idle connections kept open. Without a fixed number libcurl keeps only a few per transfer still
// running, so the connections of a burst of requests are closed as the burst winds down and the
// next burst pays for new ones (a TLS handshake each).
constexpr long kIdleConnections = 64;

[[noreturn]] void fail_to_build(const std::string& why) {
  std::fprintf(stderr, "KIVO Messenger: the HTTP client failed to build: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

std::atomic<std::size_t> g_clients_built{0};
std::atomic<bool> g_direct_built{false};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      fail_to_build(curl_easy_strerror(rc));
    }
  });
}

// Certificates trusted in addition to the system's roots: in development builds, the local
// development CA. They are added to each TLS context as libcurl sets it up, so libcurl's own
// default trust store (and its cache of it) stays as it is; handing libcurl one combined PEM blob
// instead would make it copy and compare the whole bundle on every transfer.
class ExtraRoots {
 public:
  ExtraRoots() = default;
  explicit ExtraRoots(const std::string& pem_file) {
    BIO* in = BIO_new_file(pem_file.c_str(), "r");
    if (in == nullptr) fail_to_build("cannot read " + pem_file);
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) certs_.push_back(cert);
    BIO_free(in);
    ERR_clear_error();
    if (certs_.empty()) fail_to_build("no certificate in " + pem_file);
  }
  ~ExtraRoots() {
    for (X509* cert : certs_) X509_free(cert);
  }
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;

  bool empty() const { return certs_.empty(); }

  void add_to(SSL_CTX* context) const {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    // A certificate the store already holds is not an error worth reporting.
    for (X509* cert : certs_) X509_STORE_add_cert(store, cert);
    ERR_clear_error();
  }

 private:
  std::vector<X509*> certs_;
};

std::unique_ptr<ExtraRoots> extra_roots() {
  const std::string dev_ca = config::development_ca_file();
  if (dev_ca.empty()) return std::make_unique<ExtraRoots>();
  return std::make_unique<ExtraRoots>(dev_ca);
}

// A completion handler of any type, kept until the result is known. The result is deferred to the
// handler's own executor: it never runs inside a libcurl callback, and it runs on the same worker
// once the client's work for this event is done, without waking another thread.
template <typename... Args>
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(Args... args) = 0;
};

// With `on_network` set, a caller on the pool's plain executor (no strand) gets the result on the
// network thread, where it was finished: its coroutine carries on there until it next waits,
// instead of a worker being woken to pick it up. Its own later waits still complete on its own
// executor. Callers with ordering guarantees (a strand, say) always get it through their executor.
template <typename Handler, typename... Args>
class HandlerCompletion final : public Completion<Args...> {
 public:
  HandlerCompletion(Handler handler, bool on_network)
      : handler_(std::move(handler)), on_network_(on_network) {}
  void complete(Args... args) override {
    auto executor = asio::get_associated_executor(handler_);
    auto deliver = [handler = std::move(handler_),
                    results = std::make_tuple(std::move(args)...)]() mutable {
      std::apply(std::move(handler), std::move(results));
    };
    const auto* plain = executor.template target<asio::io_context::executor_type>();
    if (on_network_ && plain != nullptr && &plain->context() == &runtime()) {
      network_thread().post(std::move(deliver));
    } else {
      asio::defer(executor, std::move(deliver));
    }
  }

 private:
  Handler handler_;
  const bool on_network_;
};

template <typename... Args>
using CompletionPtr = std::unique_ptr<Completion<Args...>>;

template <typename... Args, typename Handler>
CompletionPtr<Args...> make_completion(Handler handler, bool on_network = false) {
  return std::make_unique<HandlerCompletion<Handler, Args...>>(std::move(handler), on_network);
}

using HeadCompletion = CompletionPtr<std::exception_ptr, ResponseHead>;
using PieceCompletion = CompletionPtr<std::exception_ptr, std::optional<std::string>>;
using WholeCompletion = CompletionPtr<std::exception_ptr, std::string>;
using FetchCompletion = CompletionPtr<std::exception_ptr, WholeResponse>;

std::exception_ptr failure(std::string description) {
  return std::make_exception_ptr(HttpFailure(std::move(description)));
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string_view d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.remove_suffix(1);
    text += " (";
    text += d;
    text += ")";
  }
  return text;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute URL libcurl goes to for `location` in an answer to `current`: resolved the way
// libcurl resolves it when it follows a redirect. Nothing when it cannot be read.
std::optional<std::string> redirect_target(const char* current, std::string_view location) {
  CURLU* url = curl_url();
  std::optional<std::string> target;
  char* resolved = nullptr;
  if (url != nullptr && current != nullptr &&
      curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, std::string(location).c_str(),
                   CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &resolved, 0) == CURLUE_OK) {
    target = resolved;
  }
  curl_free(resolved);
  curl_url_cleanup(url);
  return target;
}

// Scheme, host and port of a URL libcurl resolved, for an error text: never its path or query,
// which may carry a token.
std::string origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string origin = "an unreadable address";
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = std::string(scheme) + "://" + host + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return origin;
}

class ClientCore;

// The header lines handed to libcurl for a request, kept while requests keep bringing the same
// lines (a service client sends the same few headers every time).
struct HeaderList {
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  // The common list the lines begin with, held so that its address stays its own.
  std::shared_ptr<const std::vector<Header>> common;
  bool common_content_type = false;  // that list names a Content-Type
  // The lines after it: the request's own headers and what its body calls for, each ending in
  // '\n' (which no header value may hold).
  std::string own_lines;
  curl_slist* list = nullptr;
};

struct Transfer;

// A libcurl easy handle. A handle serves one transfer after another: the options every transfer
// shares are set once, those of a request on every transfer.
struct Easy {
  explicit Easy(CURL* h) : handle(h) {}
  ~Easy() { curl_easy_cleanup(handle); }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* const handle;
  Transfer* transfer = nullptr;  // the one it serves; its callbacks get this Easy as user data
  // Holds that transfer while libcurl runs it (from adding the handle until it is removed).
  std::shared_ptr<Transfer> running;
  char error[CURL_ERROR_SIZE] = {};
};

// One request in flight. Everything but `body` is touched only on the client's network thread, and
// so is `body` of a transfer started by fetch().
struct Transfer : std::enable_shared_from_this<Transfer> {
  Transfer(std::shared_ptr<ClientCore> owner, Request req)
      : core(std::move(owner)), request(std::move(req)) {}

  std::shared_ptr<ClientCore> core;
  Request request;
  std::unique_ptr<Easy> easy;
  std::shared_ptr<const HeaderList> header_list;

  // The head of the response being received; replaced when a redirect is followed. A transfer
  // started by fetch() keeps only its status.
  ResponseHead head;
  std::uint64_t received = 0;  // body bytes of this head taken from libcurl so far
  // Where libcurl reads the request's body pieces next.
  std::size_t send_piece = 0;
  std::size_t send_offset = 0;
  // Where libcurl reads the request's body source next.
  std::uint64_t source_offset = 0;
  // From the head being received: its first usable Content-Length, and whether it has Location.
  std::optional<std::uint64_t> content_length;
  bool has_location = false;
  // Why the redirect of the head being received is not followed: the transfer was stopped there.
  std::string refused_redirect;

  // Body bytes still to come, when the head gave a usable Content-Length.
  std::optional<std::uint64_t> expected_rest() const {
    if (!content_length) return std::nullopt;
    return *content_length > received ? *content_length - received : 0;
  }
  bool head_delivered = false;
  HeadCompletion head_waiter;
  // Set for fetch(): the answer goes to this waiter once, whole, when the transfer ends.
  bool whole_only = false;
  FetchCompletion fetch_waiter;

  // What the network thread hands to the reader. The reader takes whatever is ready under this
  // small lock, without a trip through the network thread; it waits through a completion only when
  // nothing is ready.
  struct {
    std::mutex mutex;
    std::string piece;    // received, not yet taken
    bool paused = false;  // libcurl holds the rest back until resumed on the network thread
    bool finished = false;
    std::string failure_text;  // set when the transfer ended in an error
    PieceCompletion piece_waiter;
    bool collect_whole = false;  // read_all: keep everything, never pause
    WholeCompletion whole_waiter;
    std::string spare;  // empty; memory handed back for the next piece to be received into
  } body;
};

// One libcurl multi handle with its own cookie jar, TLS session cache and connection cache,
// driven by curl_multi_socket_action from the network thread's socket events and deadline, all on
// that thread.
class ClientCore final : public std::enable_shared_from_this<ClientCore>,
                         public NetworkThread::SocketOwner,
                         public NetworkThread::TimerOwner {
 public:
  ClientCore(bool direct, std::unique_ptr<ExtraRoots> roots)
      : direct_(direct), extra_roots_(std::move(roots)) {
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    if (multi_ == nullptr || share_ == nullptr) fail_to_build("cannot create libcurl handles");
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kIdleConnections);
  }

  ~ClientCore() {
    // Only reached on the network thread once no transfer is left (each holds the core).
    NetworkThread& net = network_thread();
    net.set_deadline(*this, std::nullopt);
    for (const auto& [fd, wanted] : wanted_) net.forget(fd);
    wanted_.clear();
    idle_.clear();
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
  }

  void start(const std::shared_ptr<Transfer>& t, HeadCompletion waiter) {
    t->head_waiter = std::move(waiter);
    begin(t);
  }

  void start_whole(const std::shared_ptr<Transfer>& t, FetchCompletion waiter) {
    t->whole_only = true;
    t->body.collect_whole = true;
    t->fetch_waiter = std::move(waiter);
    begin(t);
  }

  // Lets libcurl go on with a transfer that was paused for a slow reader.
  void resume(Transfer& t) {
    {
      std::lock_guard lock(t.body.mutex);
      if (!t.body.paused) return;
      t.body.paused = false;
    }
    // May hand the data libcurl held back to on_body right away.
    if (t.easy) curl_easy_pause(t.easy->handle, CURLPAUSE_CONT);
    settle();
  }

  // The reader is gone: stop the transfer if it still runs and free its handle.
  void release(const std::shared_ptr<Transfer>& t) {
    bool stopped = false;
    if (t->easy && t->easy->running) {
      stop_running(*t->easy);
      curl_multi_remove_handle(multi_, t->easy->handle);
      stopped = true;
    }
    // A handle stopped in the middle (paused, say) is not handed to the next request.
    cleanup_easy(*t, !stopped);
    settle();
  }

 private:
  void begin(const std::shared_ptr<Transfer>& t) {
    const char* problem = configure(*t);
    if (problem == nullptr && curl_multi_add_handle(multi_, t->easy->handle) != CURLM_OK) {
      problem = "cannot start the transfer";
    }
    if (problem != nullptr) {
      cleanup_easy(*t);
      if (t->whole_only) {
        finish_whole(*t, problem);
      } else {
        deliver_head_failure(*t, problem);
      }
      return;
    }
    t->easy->running = t;
    if (++running_ == 1) {
      settle();
      return;
    }
    // With other transfers running, the ones started by the same round of results go out together:
    // libcurl starts them all in one call once the round is done, so their requests reach the
    // server back to back instead of one per wake-up.
    if (start_queued_) return;
    start_queued_ = true;
    network_thread().post([self = shared_from_this()] { self->start_queued(); });
  }

  // Returns a problem text when the request cannot be handed to libcurl at all.
  const char* configure(Transfer& t) {
    if (idle_.empty()) {
      CURL* handle = curl_easy_init();
      if (handle == nullptr) return "cannot create a transfer";
      t.easy = std::make_unique<Easy>(handle);
      set_fixed_options(*t.easy);
    } else {
      // An idle handle keeps the options every transfer shares, and those the last request set.
      t.easy = std::move(idle_.back());
      idle_.pop_back();
    }
    Easy& easy = *t.easy;
    easy.transfer = &t;
    easy.error[0] = '\0';
    CURL* e = easy.handle;
    const Request& r = t.request;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(0, r.time_limit.count())));
    // Under one byte a second for the whole stall limit counts as stalled.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.stall_limit.count() > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(0, r.stall_limit.count())));
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, r.on_progress ? 0L : 1L);
    t.source_offset = 0;
    t.header_list = header_list_for(r);
    if (!t.header_list) return "out of memory";
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list->list);

    // Back to a plain GET first: no body, no custom method, no HEAD.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);

    if (r.method == "HEAD" && !r.has_body()) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET" || r.has_body()) {
      if (r.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
      } else if (!r.body_pieces.empty()) {
        // Read through on_read, so no joined copy of the pieces is made; the length is known.
        curl_off_t length = 0;
        for (const auto& piece : r.body_pieces) length += static_cast<curl_off_t>(piece->size());
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
      } else if (r.body_source) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r.body_source->size()));
      }
      // POST keeps libcurl's own POST handling, so a 301/302/303 turns it into a GET as browsers
      // do; every other method is sent as named.
      if (r.method != "POST" || !r.has_body()) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      }
    }
    return nullptr;
  }

  // One header's line as handed to libcurl, ending in '\n' (which no header value may hold),
  // passed piece by piece to `out`.
  template <typename Out>
  static void header_line(const Header& h, Out&& out) {
    // "Name;" is libcurl's way to send a header with an empty value.
    out(h.name);
    out(h.value.empty() ? std::string_view(";") : std::string_view(": "));
    out(h.value);
    out(std::string_view("\n"));
  }

  // The lines of a request after its common list, passed piece by piece to `out`.
  template <typename Out>
  static void own_lines(const Request& r, bool common_content_type, Out&& out) {
    bool has_content_type = common_content_type;
    for (const Header& h : r.headers) {
      if (r.has_body() && !has_content_type && iequals(h.name, "content-type")) {
        has_content_type = true;
      }
      header_line(h, out);
    }
    // With a body, libcurl would otherwise invent a form content type and ask large bodies to
    // wait for "100 Continue"; the request goes out exactly as built.
    if (r.has_body()) out(std::string_view("Expect:\n"));
    if (r.has_body() && !has_content_type) out(std::string_view("Content-Type:\n"));
  }

  // The header list for a request: the previous one when the lines are the same. Null when out of
  // memory.
  std::shared_ptr<const HeaderList> header_list_for(const Request& r) {
    if (last_headers_ && last_headers_->common == r.common_headers) {
      // The same common list; the rest compared piece by piece, without building it first.
      std::string_view rest = last_headers_->own_lines;
      bool same = true;
      own_lines(r, last_headers_->common_content_type, [&](std::string_view piece) {
        if (!same) return;
        same = rest.substr(0, piece.size()) == piece;
        if (same) rest.remove_prefix(piece.size());
      });
      if (same && rest.empty()) return last_headers_;
    }
    auto built = std::make_shared<HeaderList>();
    // Each line becomes its own C string, NUL in place of '\n', in a copy that libcurl copies
    // again.
    std::string scratch;
    const auto append = [&](std::string_view piece) { scratch += piece; };
    if (r.common_headers) {
      built->common = r.common_headers;
      for (const Header& h : *r.common_headers) {
        if (iequals(h.name, "content-type")) built->common_content_type = true;
        header_line(h, append);
      }
    }
    own_lines(r, built->common_content_type,
              [&](std::string_view piece) { built->own_lines += piece; });
    scratch += built->own_lines;
    std::size_t start = 0;
    while (start < scratch.size()) {
      const std::size_t end = scratch.find('\n', start);
      scratch[end] = '\0';
      curl_slist* grown = curl_slist_append(built->list, scratch.c_str() + start);
      if (grown == nullptr) return nullptr;
      built->list = grown;
      start = end + 1;
    }
    last_headers_ = built;
    return built;
  }

  // The options every transfer of this client shares, set once per handle.
  void set_fixed_options(Easy& easy) {
    CURL* e = easy.handle;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &easy);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, easy.error);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &easy);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &easy);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &ClientCore::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &easy);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &ClientCore::on_seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &easy);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &ClientCore::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &easy);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share_);
    // Only HTTP(S): a URL from the page must never make the client read files or speak another
    // protocol, not even through a redirect.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    static const std::string user_agent(config::kUserAgent);
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    // libcurl drops a custom Authorization (and Cookie) header when a redirect leaves the first
    // request's scheme, host and port; keep it that way.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system bundle alone, without the hashed directory beside it, so libcurl can keep the
    // parsed store between connections instead of loading it for each.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    if (!extra_roots_->empty()) {
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &ClientCore::on_ssl_context);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, extra_roots_.get());
    }
    if (direct_) {
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ClientCore::on_header);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &ClientCore::on_body);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &ClientCore::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &ClientCore::on_close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
  }

  void cleanup_easy(Transfer& t, bool reusable = true) {
    if (t.easy) {
      t.easy->transfer = nullptr;
      if (reusable && idle_.size() < kIdleHandles) idle_.push_back(std::move(t.easy));
      t.easy.reset();
    }
    t.header_list.reset();
  }

  void deliver_head(Transfer& t) {
    if (t.head_delivered) return;
    t.head_delivered = true;
    if (t.head_waiter) std::exchange(t.head_waiter, nullptr)->complete(nullptr, std::move(t.head));
  }

  void deliver_head_failure(Transfer& t, std::string text) {
    t.head_delivered = true;
    {
      std::lock_guard lock(t.body.mutex);
      t.body.finished = true;
      t.body.failure_text = text;
    }
    if (t.head_waiter) {
      std::exchange(t.head_waiter, nullptr)->complete(failure(std::move(text)), ResponseHead{});
    }
  }

  void finish(const std::shared_ptr<Transfer>& t, CURLcode code) {
    std::string failure_text = code == CURLE_OK              ? std::string()
                               : t->refused_redirect.empty() ? describe(code, t->easy->error)
                                                             : t->refused_redirect;
    curl_multi_remove_handle(multi_, t->easy->handle);
    cleanup_easy(*t);
    if (t->whole_only) {
      finish_whole(*t, std::move(failure_text));
      return;
    }
    if (!t->head_delivered) {
      if (failure_text.empty()) {
        deliver_head(*t);
      } else {
        deliver_head_failure(*t, failure_text);
      }
    }
    std::unique_lock lock(t->body.mutex);
    t->body.finished = true;
    t->body.failure_text = failure_text;
    PieceCompletion piece_waiter = std::move(t->body.piece_waiter);
    WholeCompletion whole_waiter = std::move(t->body.whole_waiter);
    if (!piece_waiter && !whole_waiter) return;  // the reader takes the rest on its next call
    std::string rest = std::exchange(t->body.piece, {});
    lock.unlock();
    if (piece_waiter) {
      if (!rest.empty()) {
        piece_waiter->complete(nullptr, std::move(rest));
      } else if (failure_text.empty()) {
        piece_waiter->complete(nullptr, std::nullopt);
      } else {
        piece_waiter->complete(failure(failure_text), std::nullopt);
      }
    } else if (failure_text.empty()) {
      whole_waiter->complete(nullptr, std::move(rest));
    } else {
      whole_waiter->complete(failure(failure_text), std::string());
    }
  }

  void finish_whole(Transfer& t, std::string failure_text) {
    FetchCompletion waiter = std::move(t.fetch_waiter);
    if (!waiter) return;
    if (!t.head_delivered && !failure_text.empty()) {
      waiter->complete(failure(std::move(failure_text)), WholeResponse{});
      return;
    }
    WholeResponse answer;
    answer.status = t.head.status;
    if (failure_text.empty()) {
      // Never seen by another thread: no reader shares the body of an answer read whole.
      answer.body = std::move(t.body.piece);
    } else {
      answer.body_failure = std::move(failure_text);
    }
    waiter->complete(nullptr, std::move(answer));
  }

  std::shared_ptr<Transfer> stop_running(Easy& easy) {
    --running_;
    return std::move(easy.running);
  }

  // Hands finished transfers their results after libcurl has done its work for one event.
  void drain() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* easy = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &easy);
      if (easy == nullptr || !static_cast<Easy*>(easy)->running) continue;
      std::shared_ptr<Transfer> t = stop_running(*static_cast<Easy*>(easy));
      finish(t, msg->data.result);
    }
  }

  void act(curl_socket_t fd, int events) {
    // Transfers started since the last round go out before more answers are read.
    start_queued();
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    drain();
    settle();
  }

  // Starts the transfers begin() queued, unless an event has started them already.
  void start_queued() {
    if (!start_queued_) return;
    start_queued_ = false;
    settle();
  }

  // libcurl asks for an immediate timeout after most calls (a transfer added, unpaused, ...).
  // Rather than a trip through the timer, that is done right here before the thread moves on.
  void settle() {
    while (kick_ || !waiting_readers_.empty()) {
      while (kick_) {
        kick_ = false;
        int running = 0;
        curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
        drain();
      }
      for (const std::shared_ptr<Transfer>& t : std::exchange(waiting_readers_, {})) {
        std::unique_lock lock(t->body.mutex);
        if (!t->body.piece_waiter || t->body.piece.empty()) continue;  // finish() served it
        PieceCompletion waiter = std::move(t->body.piece_waiter);
        std::string piece = std::exchange(t->body.piece, {});
        const bool paused = std::exchange(t->body.paused, false);
        lock.unlock();
        waiter->complete(nullptr, std::move(piece));
        // The piece filled up before the reader got it; with it handed over there is room again.
        if (paused && t->easy) curl_easy_pause(t->easy->handle, CURLPAUSE_CONT);
      }
    }
  }

  // --- libcurl callbacks (all run inside curl calls made on the network thread) ---

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Easy*>(user)->transfer;
    const size_t length = size * count;
    if (t.head_delivered) return length;  // trailers
    std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
      t.head = ResponseHead{};
      t.received = 0;
      t.content_length.reset();
      t.has_location = false;
      const auto space = line.find(' ');
      if (space != std::string_view::npos && space + 4 <= line.size()) {
        unsigned status = 0;
        for (size_t i = space + 1; i < space + 4; ++i) {
          const char c = line[i];
          if (c < '0' || c > '9') break;
          status = status * 10 + static_cast<unsigned>(c - '0');
        }
        t.head.status = static_cast<std::uint16_t>(status);
      }
      return length;
    }
    // Only a line that starts with white space or a line break can be blank or a continuation.
    const char first = line.empty() ? '\n' : line.front();
    if (first == ' ' || first == '\t' || first == '\r' || first == '\n') {
      const std::string_view content = trim_ows(line);
      if (content.empty()) {
        // End of one header block. Interim (1xx) answers and redirects that libcurl is about to
        // follow are not the final head.
        const std::uint16_t status = t.head.status;
        const bool interim = status >= 100 && status < 200;
        const bool redirect = is_followed_redirect(status) && t.has_location;
        if (!interim && !redirect) t.core->deliver_head(t);
        return length;
      }
      if (first == ' ' || first == '\t') {
        if (t.head.headers.empty()) return length;
        // obs-fold continuation line
        t.head.headers.back().value += ' ';
        t.head.headers.back().value += content;
        return length;
      }
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string_view name = line.substr(0, colon);
    const auto value = [&] { return trim_ows(line.substr(colon + 1)); };
    if (iequals(name, "location")) {
      // libcurl follows the first Location of any 3xx answer.
      if (!t.has_location && t.head.status / 100 == 3 && t.request.may_redirect_to &&
          !may_follow(t, value())) {
        return 0;
      }
      t.has_location = true;
    } else if (!t.content_length && iequals(name, "content-length")) {
      const std::string_view digits = value();
      std::uint64_t total = 0;
      const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
      if (ec == std::errc() && stop == digits.data() + digits.size()) t.content_length = total;
    }
    if (t.whole_only) return length;
    std::string lower(name);
    for (char& c : lower) c = ascii_lower(c);
    t.head.headers.push_back(Header{std::move(lower), std::string(value())});
    return length;
  }

  // Whether the request may follow a redirect to `location`; when not, says why in the transfer.
  static bool may_follow(Transfer& t, std::string_view location) {
    char* current = nullptr;
    curl_easy_getinfo(t.easy->handle, CURLINFO_EFFECTIVE_URL, &current);
    const std::optional<std::string> target = redirect_target(current, location);
    if (target && t.request.may_redirect_to(*target)) return true;
    t.refused_redirect = "refused to follow a redirect to " +
                         (target ? origin_of(*target) : std::string("an unreadable address"));
    return false;
  }

  // The next bytes of a body given as pieces or a source.
  static size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Easy*>(user)->transfer;
    if (t.request.body_source) return read_source(t, buffer, size * count);
    const auto& pieces = t.request.body_pieces;
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && t.send_piece < pieces.size()) {
      const std::string& piece = *pieces[t.send_piece];
      const size_t length = std::min(room - written, piece.size() - t.send_offset);
      std::memcpy(buffer + written, piece.data() + t.send_offset, length);
      written += length;
      t.send_offset += length;
      if (t.send_offset == piece.size()) {
        ++t.send_piece;
        t.send_offset = 0;
      }
    }
    return written;
  }

  // A source that ends or fails before the length announced for it stops the transfer: the
  // server must not take a shorter body for the whole one.
  static size_t read_source(Transfer& t, char* buffer, size_t room) {
    BodySource& source = *t.request.body_source;
    const std::uint64_t rest = source.size() - std::min(source.size(), t.source_offset);
    if (rest == 0) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, rest));
    const std::optional<std::size_t> got = source.read_at(t.source_offset, buffer, wanted);
    if (!got || *got == 0) return CURL_READFUNC_ABORT;
    t.source_offset += *got;
    return *got;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    auto& t = *static_cast<Easy*>(user)->transfer;
    if (!t.request.on_progress) return 0;
    return t.request.on_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(0, sent)),
                                 static_cast<std::uint64_t>(std::max<curl_off_t>(0, total)))
               ? 0
               : 1;
  }

  // libcurl sends the body again from its start after a redirect that keeps it, or on a reused
  // connection that turned out closed.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Easy*>(user)->transfer;
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (t.request.body_source) {
      if (static_cast<std::uint64_t>(offset) > t.request.body_source->size()) {
        return CURL_SEEKFUNC_FAIL;
      }
      t.source_offset = static_cast<std::uint64_t>(offset);
      return CURL_SEEKFUNC_OK;
    }
    auto rest = static_cast<std::uint64_t>(offset);
    t.send_piece = 0;
    t.send_offset = 0;
    const auto& pieces = t.request.body_pieces;
    while (t.send_piece < pieces.size() && rest >= pieces[t.send_piece]->size()) {
      rest -= pieces[t.send_piece]->size();
      ++t.send_piece;
    }
    if (t.send_piece == pieces.size() && rest > 0) return CURL_SEEKFUNC_FAIL;
    t.send_offset = static_cast<std::size_t>(rest);
    return CURL_SEEKFUNC_OK;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Easy*>(user)->transfer;
    const size_t length = size * count;
    t.core->deliver_head(t);
    // An answer read whole has no reader to share its body with until the transfer ends.
    std::unique_lock lock(t.body.mutex, std::defer_lock);
    if (!t.whole_only) lock.lock();
    if (t.body.piece_waiter && t.body.piece.empty()) {
      // A reader waits: it gets this and whatever else this event brings, in one piece, once
      // libcurl is done with the event (see settle).
      t.core->waiting_readers_.push_back(t.shared_from_this());
    }
    if (t.body.collect_whole || t.body.piece.size() < kPieceLimit) {
      // One allocation per piece rather than one per doubling, sized by what is still to come
      // when the server said so; a small answer does not get a whole piece's worth. libcurl hands
      // over at most its receive buffer at a time, so a piece reserved in full is never moved.
      if (t.body.piece.empty() && !t.body.collect_whole && t.body.spare.capacity() >= kPieceLimit) {
        t.body.piece = std::exchange(t.body.spare, {});
      }
      if (t.body.piece.empty()) {
        const std::size_t limit =
            t.body.collect_whole ? kWholeReserveLimit : kPieceLimit + kReceiveBufferSize;
        std::size_t wanted = std::max(length, kUnknownLengthReserve);
        if (const auto rest = t.expected_rest()) wanted = std::max<std::size_t>(length, *rest);
        t.body.piece.reserve(std::min(limit, wanted));
      }
      t.body.piece.append(data, length);
      t.received += length;
      return length;
    }
    t.body.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }

  static CURLcode on_ssl_context(CURL*, void* context, void* user) {
    static_cast<const ExtraRoots*>(user)->add_to(static_cast<SSL_CTX*>(context));
    return CURLE_OK;
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<ClientCore*>(user)->connection_sockets_.insert(fd);
    return fd;
  }

  static int on_close_socket(void* user, curl_socket_t fd) {
    auto& core = *static_cast<ClientCore*>(user);
    core.forget(fd);
    core.connection_sockets_.erase(fd);
    return ::close(fd);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& core = *static_cast<ClientCore*>(user);
    if (what == CURL_POLL_REMOVE) {
      core.idle(fd);
    } else {
      core.watch(fd, what);
    }
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    static_cast<ClientCore*>(user)->schedule(timeout_ms);
    return 0;
  }

  // --- event plumbing ---

  // libcurl no longer needs events from fd. A connection socket usually serves the next transfer
  // soon, so it stays registered with the network thread (still watched for reading: an answer
  // then needs no new registration) until libcurl closes it; anything else libcurl may close on
  // its own, so it is let go at once.
  void idle(curl_socket_t fd) {
    const auto it = wanted_.find(fd);
    if (it == wanted_.end()) return;
    if (connection_sockets_.count(fd) > 0) {
      it->second = 0;
    } else {
      forget(fd);
    }
  }

  void forget(curl_socket_t fd) {
    if (wanted_.erase(fd) > 0) network_thread().forget(fd);
  }

  void watch(curl_socket_t fd, int what) {
    wanted_[fd] = what;
    network_thread().watch(fd, *this, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0);
  }

  void socket_ready(int fd, bool readable, bool writable, bool error) override {
    const auto it = wanted_.find(fd);
    if (it == wanted_.end()) return;
    const int wanted = it->second;
    if (wanted == 0) {
      // An idle connection became readable or broke: the server closed it or sent something
      // unasked. libcurl finds out when it next looks at the connection; until then the socket
      // leaves the epoll set, which would otherwise report it again and again.
      network_thread().forget(fd);
      return;
    }
    int events = 0;
    if (readable && (wanted & CURL_POLL_IN)) events |= CURL_CSELECT_IN;
    if (writable && (wanted & CURL_POLL_OUT)) events |= CURL_CSELECT_OUT;
    if (error) events |= CURL_CSELECT_ERR;
    if (events == 0) return;
    // The last transfer may end in here and with it the last other hold on this core.
    const auto self = shared_from_this();
    act(fd, events);
  }

  void deadline_reached() override {
    const auto self = shared_from_this();
    act(CURL_SOCKET_TIMEOUT, 0);
  }

  // libcurl moves its timer on nearly every call; the network thread keeps the latest deadline.
  void schedule(long timeout_ms) {
    if (timeout_ms < 0) {
      network_thread().set_deadline(*this, std::nullopt);
      return;
    }
    if (timeout_ms == 0) {
      // Every libcurl call is made on the network thread, and each of those paths ends in settle().
      network_thread().set_deadline(*this, std::nullopt);
      kick_ = true;
      return;
    }
    network_thread().set_deadline(
        *this, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
  }

  const bool direct_;
  const std::unique_ptr<ExtraRoots> extra_roots_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  // What libcurl asked for on each socket it told us about (CURL_POLL_IN / CURL_POLL_OUT bits).
  std::unordered_map<curl_socket_t, int> wanted_;
  std::size_t running_ = 0;  // transfers libcurl is running
  std::vector<std::unique_ptr<Easy>> idle_;
  // Transfers whose waiting reader got body data during the current event.
  std::vector<std::shared_ptr<Transfer>> waiting_readers_;
  std::unordered_set<curl_socket_t> connection_sockets_;
  std::shared_ptr<const HeaderList> last_headers_;
  bool kick_ = false;
  bool start_queued_ = false;  // a settle() for newly started transfers is queued
};

// Hands a transfer back to the network thread to be stopped and freed, from whichever thread lets
// go.
void release_on_network(std::shared_ptr<Transfer> t) {
  if (!t) return;
  auto core = t->core;
  network_thread().dispatch([core, t = std::move(t)] { core->release(t); });
}

class CurlBodyReader final : public BodyReader {
 public:
  explicit CurlBodyReader(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  ~CurlBodyReader() override { release_on_network(std::move(transfer_)); }

  asio::awaitable<std::optional<std::string>> next() override {
    auto& body = transfer_->body;
    std::unique_lock lock(body.mutex);
    if (!body.piece.empty()) {
      std::string piece = std::exchange(body.piece, {});
      const bool paused = body.paused;
      lock.unlock();
      if (paused) resume_on_network(transfer_);
      co_return piece;
    }
    if (body.finished) {
      if (!body.failure_text.empty()) throw HttpFailure(body.failure_text);
      co_return std::nullopt;
    }
    lock.unlock();
    auto arrived = wait_for_piece(transfer_);
    co_return co_await std::move(arrived);
  }

  void give_back(std::string piece) override {
    // Only a piece that can hold a whole next one is worth keeping. Kept cleared, so the spare
    // is there when it has room.
    if (piece.capacity() < kPieceLimit) return;
    piece.clear();
    std::lock_guard lock(transfer_->body.mutex);
    if (transfer_->body.spare.capacity() < kPieceLimit) transfer_->body.spare = std::move(piece);
  }

  asio::awaitable<std::string> whole() {
    auto& body = transfer_->body;
    std::unique_lock lock(body.mutex);
    body.collect_whole = true;
    if (body.finished) {
      if (!body.failure_text.empty()) throw HttpFailure(body.failure_text);
      co_return std::exchange(body.piece, {});
    }
    const bool paused = body.paused;
    lock.unlock();
    if (paused) resume_on_network(transfer_);
    auto arrived = wait_for_whole(transfer_);
    co_return co_await std::move(arrived);
  }

 private:
  static void resume_on_network(const std::shared_ptr<Transfer>& t) {
    network_thread().dispatch([t] { t->core->resume(*t); });
  }

  // Waits on the network thread's side for the next piece; whatever arrived in the meantime
  // completes the wait at once.
  static asio::awaitable<std::optional<std::string>> wait_for_piece(std::shared_ptr<Transfer> t) {
    return asio::async_initiate<decltype(asio::use_awaitable),
                                void(std::exception_ptr, std::optional<std::string>)>(
        [t = std::move(t)](auto handler) {
          auto waiter =
              make_completion<std::exception_ptr, std::optional<std::string>>(std::move(handler));
          auto& body = t->body;
          std::unique_lock lock(body.mutex);
          if (!body.piece.empty()) {
            std::string piece = std::exchange(body.piece, {});
            const bool paused = body.paused;
            lock.unlock();
            waiter->complete(nullptr, std::move(piece));
            if (paused) resume_on_network(t);
          } else if (body.finished) {
            std::exception_ptr error =
                body.failure_text.empty() ? nullptr : failure(body.failure_text);
            lock.unlock();
            waiter->complete(error, std::nullopt);
          } else {
            body.piece_waiter = std::move(waiter);
            const bool paused = body.paused;
            lock.unlock();
            if (paused) resume_on_network(t);
          }
        },
        asio::use_awaitable);
  }

  static asio::awaitable<std::string> wait_for_whole(std::shared_ptr<Transfer> t) {
    return asio::async_initiate<decltype(asio::use_awaitable),
                                void(std::exception_ptr, std::string)>(
        [t = std::move(t)](auto handler) {
          auto waiter = make_completion<std::exception_ptr, std::string>(std::move(handler));
          auto& body = t->body;
          std::unique_lock lock(body.mutex);
          if (body.finished) {
            std::exception_ptr error =
                body.failure_text.empty() ? nullptr : failure(body.failure_text);
            std::string all = error ? std::string() : std::exchange(body.piece, {});
            lock.unlock();
            waiter->complete(error, std::move(all));
          } else {
            body.whole_waiter = std::move(waiter);
          }
        },
        asio::use_awaitable);
  }

 private:
  std::shared_ptr<Transfer> transfer_;
};

// Releases a transfer whose head never made it into a Response (failure or abandoned send).
class TransferGuard {
 public:
  explicit TransferGuard(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
  ~TransferGuard() { release_on_network(std::move(t_)); }
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;
  std::shared_ptr<Transfer> take() { return std::move(t_); }

 private:
  std::shared_ptr<Transfer> t_;
};

asio::awaitable<ResponseHead> begin_transfer(std::shared_ptr<Transfer> transfer) {
  return asio::async_initiate<decltype(asio::use_awaitable),
                              void(std::exception_ptr, ResponseHead)>(
      [transfer = std::move(transfer)](auto handler) {
        auto waiter = make_completion<std::exception_ptr, ResponseHead>(std::move(handler));
        network_thread().dispatch([transfer, waiter = std::move(waiter)]() mutable {
          transfer->core->start(transfer, std::move(waiter));
        });
      },
      asio::use_awaitable);
}

void check_header(const Header& h) {
  if (!is_http_token(h.name)) throw HttpFailure("invalid HTTP header name");
  if (!is_header_value(h.value)) throw HttpFailure("invalid HTTP header value");
}

// Throws HttpFailure for a method or header that cannot go on the wire as given.
void check_request(const Request& request) {
  if (!is_http_token(request.method)) throw HttpFailure("invalid HTTP method");
  if (request.common_headers) {
    // A common list is immutable and usually shared by request after request: each thread checks
    // the last one it saw only once, and holds on to it so its address cannot come back as
    // another list.
    thread_local std::shared_ptr<const std::vector<Header>> checked;
    if (request.common_headers != checked) {
      for (const Header& h : *request.common_headers) check_header(h);
      checked = request.common_headers;
    }
  }
  for (const Header& h : request.headers) check_header(h);
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}
  // The core is let go on the network thread, which owns its sockets and deadline.
  ~CurlHttpClient() override {
    network_thread().post([core = std::move(core_)] {});
  }

  asio::awaitable<Response> send(Request request) override {
    check_request(request);
    auto transfer = std::make_shared<Transfer>(core_, std::move(request));
    TransferGuard guard(transfer);
    // Kept out of the co_await expression: g++ 12 destroys a temporary initiation object there
    // twice.
    auto head_arrived = begin_transfer(transfer);
    ResponseHead head = co_await std::move(head_arrived);
    transfer.reset();
    co_return Response{std::move(head), std::make_unique<CurlBodyReader>(guard.take())};
  }

  // Not a coroutine itself: a request that fails the checks throws right at the call.
  asio::awaitable<WholeResponse> fetch(Request request) override {
    check_request(request);
    auto transfer = std::make_shared<Transfer>(core_, std::move(request));
    return asio::async_initiate<decltype(asio::use_awaitable),
                                void(std::exception_ptr, WholeResponse)>(
        [transfer = std::move(transfer)](auto handler) mutable {
          auto waiter = make_completion<std::exception_ptr, WholeResponse>(std::move(handler),
                                                                           /*on_network=*/true);
          network_thread().dispatch(
              [transfer = std::move(transfer), waiter = std::move(waiter)]() mutable {
                transfer->core->start_whole(transfer, std::move(waiter));
              });
        },
        asio::use_awaitable);
  }

 private:
  std::shared_ptr<ClientCore> core_;
};

}  // namespace

std::optional<std::string> ResponseHead::first(std::string_view lower_case_name) const {
  for (const Header& h : headers) {
    if (h.name == lower_case_name) return h.value;
  }
  return std::nullopt;
}

std::unique_ptr<HttpClient> build_http_client(bool direct) {
  global_init();
  auto core = std::make_shared<ClientCore>(direct, extra_roots());
  g_clients_built.fetch_add(1, std::memory_order_relaxed);
  return std::make_unique<CurlHttpClient>(std::move(core));
}

std::size_t http_clients_built() {
  return g_clients_built.load(std::memory_order_relaxed);
}

HttpClient& default_client() {
  // Never destroyed: transfers may still be running on the workers when the process exits.
  static HttpClient* const client = build_http_client(false).release();
  return *client;
}

HttpClient& direct_client() {
  static HttpClient* const client = [] {
    HttpClient* built = build_http_client(true).release();
    g_direct_built.store(true, std::memory_order_release);
    return built;
  }();
  return *client;
}

bool direct_client_built() {
  return g_direct_built.load(std::memory_order_acquire);
}

asio::awaitable<std::string> read_all(BodyReader& body) {
  if (auto* ours = dynamic_cast<CurlBodyReader*>(&body)) co_return co_await ours->whole();
  std::string all;
  while (auto piece = co_await body.next()) all += *piece;
  co_return all;
}

}  // namespace kivo::net

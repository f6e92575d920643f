// kivo_fetch against plain libcurl, both talking to the same loopback HTTP server in one run:
// 2,000 sequential small requests, 2,000 with 32 in flight, and streaming a large body through
// the client's BodyReader against a libcurl write callback. Prints medians and ratios; absolute
// times depend on the machine.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "bench/fetch/bench_http_server.h"
#include "shell/config.h"
#include "shell/net/commands.h"
#include "shell/net/http_client.h"
#include "shell/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr int kRequests = 2000;
constexpr int kInFlight = 32;
// Each side's requests are split into short rounds that alternate, so that both sides see the
// same share of whatever else the machine is doing. A round of requests with 32 in flight needs a
// few batches of 32 to be worth measuring, hence fewer of those rounds.
constexpr int kSequentialRounds = 40;
constexpr int kConcurrentRounds = 10;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string g_url;

// --- plain libcurl ---

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

curl_slist* service_headers() {
  curl_slist* h = nullptr;
  h = curl_slist_append(h, "Content-Type: application/json");
  h = curl_slist_append(h, "Accept: application/json");
  h = curl_slist_append(h, ("Origin: " + kivo::config::service_origin()).c_str());
  h = curl_slist_append(h, ("Referer: " + kivo::config::service_referrer()).c_str());
  h = curl_slist_append(h, "authorization: Bearer bench-token");
  return h;
}

CURL* plain_easy(curl_slist* headers, std::string* body, const std::string& url) {
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(kivo::config::kUserAgent).c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  return e;
}

// The plain libcurl side keeps its handles, and with them its connections, from round to round,
// as the kivo client keeps its own: every round after the warm-up runs on reused connections.
struct PlainCurl {
  PlainCurl() : headers(service_headers()), single(plain_easy(headers, &single_body, g_url)) {
    multi = curl_multi_init();
    for (int i = 0; i < kInFlight; ++i) {
      CURL* e = plain_easy(headers, &bodies[i], g_url);
      curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
      easies.push_back(e);
    }
  }

  curl_slist* headers;
  std::string single_body;
  CURL* single;
  CURLM* multi;
  std::array<std::string, kInFlight> bodies;
  std::vector<CURL*> easies;
};

// Made on first use on the network thread and never freed (the process ends with _Exit).
PlainCurl& plain_curl() {
  static PlainCurl* const curl = new PlainCurl();
  return *curl;
}

std::vector<double> curl_sequential(int count) {
  PlainCurl& curl = plain_curl();
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    curl.single_body.clear();
    const auto t0 = Clock::now();
    if (curl_easy_perform(curl.single) != CURLE_OK) std::abort();
    times.push_back(Micros(Clock::now() - t0).count());
  }
  return times;
}

std::vector<double> curl_concurrent(int count) {
  PlainCurl& curl = plain_curl();
  std::vector<Clock::time_point> started(kInFlight);
  std::vector<double> times;
  int issued = 0;
  for (int i = 0; i < kInFlight && issued < count; ++i, ++issued) {
    curl.bodies[i].clear();
    started[i] = Clock::now();
    curl_multi_add_handle(curl.multi, curl.easies[i]);
  }
  int running = 1;
  while (static_cast<int>(times.size()) < count) {
    curl_multi_perform(curl.multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(curl.multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      if (m->data.result != CURLE_OK) std::abort();
      void* p = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
      const auto slot = static_cast<int>(reinterpret_cast<intptr_t>(p));
      times.push_back(Micros(Clock::now() - started[slot]).count());
      curl_multi_remove_handle(curl.multi, m->easy_handle);
      if (issued < count) {
        ++issued;
        curl.bodies[slot].clear();
        started[slot] = Clock::now();
        curl_multi_add_handle(curl.multi, m->easy_handle);
      }
    }
    if (static_cast<int>(times.size()) < count) {
      curl_multi_poll(curl.multi, nullptr, 0, 1000, nullptr);
    }
  }
  return times;
}

double curl_stream(const std::string& url) {
  std::size_t received = 0;
  CURL* e = curl_easy_init();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* user) -> size_t {
        *static_cast<std::size_t*>(user) += size * count;
        return size * count;
      });
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &received);
  const auto t0 = Clock::now();
  if (curl_easy_perform(e) != CURLE_OK) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  curl_easy_cleanup(e);
  return static_cast<double>(received) / seconds / (1 << 20);
}

// --- kivo_fetch ---

kivo::bridge::HttpRequestArgs fetch_args() {
  return {"get", g_url, std::string("bench-token"), std::nullopt};
}

asio::awaitable<std::vector<double>> kivo_sequential(int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    const auto r = co_await kivo::net::kivo_fetch(fetch_args());
    if (r.status != 200) std::abort();
    times.push_back(Micros(Clock::now() - t0).count());
  }
  co_return times;
}

asio::awaitable<void> kivo_worker(std::atomic<int>& next, int count, std::vector<double>& times) {
  while (next.fetch_add(1) < count) {
    const auto t0 = Clock::now();
    const auto r = co_await kivo::net::kivo_fetch(fetch_args());
    if (r.status != 200) std::abort();
    times.push_back(Micros(Clock::now() - t0).count());
  }
}

std::vector<double> kivo_concurrent(int count) {
  std::atomic<int> next{0};
  std::vector<std::vector<double>> per_worker(kInFlight);
  std::vector<std::future<void>> done;
  for (int i = 0; i < kInFlight; ++i) {
    done.push_back(asio::co_spawn(kivo::runtime_executor(), kivo_worker(next, count, per_worker[i]),
                                  asio::use_future));
  }
  for (auto& f : done) f.get();
  std::vector<double> all;
  for (auto& v : per_worker) all.insert(all.end(), v.begin(), v.end());
  return all;
}

asio::awaitable<double> kivo_stream(std::string url) {
  kivo::net::Request request;
  request.url = std::move(url);
  const auto t0 = Clock::now();
  kivo::net::Response response = co_await kivo::net::default_client().send(std::move(request));
  std::size_t received = 0;
  while (auto piece = co_await response.body->next()) received += piece->size();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  co_return static_cast<double>(received) / seconds / (1 << 20);
}

// Runs the plain libcurl side on the thread that drives the kivo client, while that client is idle.
// Both sides then wait, wake and run on the same thread against the same server thread, and the
// ratio no longer depends on which cores the scheduler gave each side's threads in this run.
template <typename F>
auto on_network(F f) {
  // Owned by the posted work too: the caller may return while that work is still unwinding.
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
  auto result = task->get_future();
  kivo::network_thread().post([task] { (*task)(); });
  return result.get();
}

template <typename T>
T run(asio::awaitable<T> task) {
  return asio::co_spawn(kivo::runtime_executor(), std::move(task), asio::use_future).get();
}

// Ends the process without tearing anything down: the runtime's threads are never joined, and
// static destructors and OpenSSL's exit handlers must not run under them (a rare crash at exit).
[[noreturn]] void finish() {
  std::fflush(stdout);
  std::_Exit(0);
}

// With KIVO_BENCH_ROUND_LOG set, each round is logged to that file as
// "<side> <start> <end> <requests>", times in seconds of the steady clock (CLOCK_MONOTONIC), so
// that samples taken with `perf record -k CLOCK_MONOTONIC` can be told apart by side (see
// split-samples.mjs).
class RoundLog {
 public:
  RoundLog() {
    if (const char* path = std::getenv("KIVO_BENCH_ROUND_LOG")) file_ = std::fopen(path, "w");
  }
  void add(const char* side, Clock::time_point start, Clock::time_point end, int requests) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s %.6f %.6f %d\n", side, seconds(start), seconds(end), requests);
    std::fflush(file_);
  }

 private:
  static double seconds(Clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
  }
  std::FILE* file_ = nullptr;
};

void print_row(const char* name, double ours, double theirs) {
  std::printf("| %-35s | %12.1f | %12.1f | %6.3f |\n", name, ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"}) {
    unsetenv(name);
  }
  std::size_t stream_bytes = std::size_t{1} << 30;
  if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
    stream_bytes = std::strtoull(argv[1], nullptr, 10) << 20;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  kivo::bench::BenchHttpServer server(1);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  g_url = base + "/small";
  // kivo_fetch serves only the service's origin: the bench server is the service here. Set before
  // anything reads the configuration.
  setenv("KIVO_SERVICE_BASE_URL", base.c_str(), 1);

  // `fetch_bench kivo [N]` or `fetch_bench curl [N]`: only that side's sequential requests,
  // 20,000 unless N is given, for looking at one side under perf, strace or callgrind;
  // `kivo-32` and `curl-32` do the same with 32 in flight.
  const std::string side = argc > 1 ? argv[1] : "";
  if (side == "kivo" || side == "curl" || side == "kivo-32" || side == "curl-32") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
    std::vector<double> times;
    if (side == "kivo") times = run(kivo_sequential(count));
    if (side == "curl") times = on_network([count] { return curl_sequential(count); });
    if (side == "kivo-32") times = kivo_concurrent(count);
    if (side == "curl-32") times = on_network([count] { return curl_concurrent(count); });
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
      return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
    };
    std::printf("%s: median %.1f us/request (p10 %.1f, p90 %.1f)\n", argv[1], at(0.5), at(0.1),
                at(0.9));
    finish();
  }

  // Warm both sides up: connections, caches, the runtime's threads.
  run(kivo_sequential(200));
  on_network([] { return curl_sequential(200); });
  kivo_concurrent(400);
  on_network([] { return curl_concurrent(400); });

  std::vector<double> ks, cs, kc, cc;
  // Whole time of each side's rounds with 32 in flight: its cost per request, where the median
  // above also holds the time a request waits behind the other 31.
  double kivo_wall = 0;
  double curl_wall = 0;
  RoundLog log;
  for (int round = 0; round < kSequentialRounds; ++round) {
    const auto t0 = Clock::now();
    auto a = run(kivo_sequential(kRequests / kSequentialRounds));
    const auto t1 = Clock::now();
    auto b = on_network([] { return curl_sequential(kRequests / kSequentialRounds); });
    log.add("kivo-sequential", t0, t1, kRequests / kSequentialRounds);
    log.add("curl-sequential", t1, Clock::now(), kRequests / kSequentialRounds);
    ks.insert(ks.end(), a.begin(), a.end());
    cs.insert(cs.end(), b.begin(), b.end());
  }
  for (int round = 0; round < kConcurrentRounds; ++round) {
    const auto t0 = Clock::now();
    auto c = kivo_concurrent(kRequests / kConcurrentRounds);
    const auto t1 = Clock::now();
    auto d = on_network([] { return curl_concurrent(kRequests / kConcurrentRounds); });
    const auto t2 = Clock::now();
    log.add("kivo-32", t0, t1, kRequests / kConcurrentRounds);
    log.add("curl-32", t1, t2, kRequests / kConcurrentRounds);
    kivo_wall += Micros(t1 - t0).count();
    curl_wall += Micros(t2 - t1).count();
    kc.insert(kc.end(), c.begin(), c.end());
    cc.insert(cc.end(), d.begin(), d.end());
  }

  const std::string big = base + "/big?bytes=" + std::to_string(stream_bytes);
  std::vector<double> kstream, cstream;
  for (int round = 0; round < 3; ++round) {
    kstream.push_back(run(kivo_stream(big)));
    cstream.push_back(on_network([&big] { return curl_stream(big); }));
  }

  std::printf("| %-35s | %12s | %12s | %6s |\n", "case", "kivo", "libcurl", "ratio");
  std::printf("|%s|%s|%s|%s|\n", std::string(37, '-').c_str(), std::string(14, '-').c_str(),
              std::string(14, '-').c_str(), std::string(8, '-').c_str());
  print_row("sequential, median us/request", median(ks), median(cs));
  print_row("32 in flight, median us/request", median(kc), median(cc));
  print_row("32 in flight, wall us per request", kivo_wall / kRequests, curl_wall / kRequests);
  const std::string stream_name =
      "stream " + std::to_string(stream_bytes >> 20) + " MiB, median MiB/s";
  print_row(stream_name.c_str(), median(kstream), median(cstream));
  std::printf(
      "(%d requests per side and case; median time ratios want <= 1.15, throughput >= 0.9)\n",
      kRequests);
  finish();
}

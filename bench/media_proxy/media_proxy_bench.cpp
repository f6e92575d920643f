// Media proxy benchmarks, each against its reference measured in the same run:
//   throughput  a 1 GiB body through the proxy vs the same body fetched directly by curl;
//   memory      the proxy's resident memory while it streams that body to a slow reader;
//   load        1,000 concurrent range requests; p99 of a normal request with 1,000 idle
//               connections open vs none; worker threads before and under load.
// `direct`, `proxy` or `client` fetches the 1 GiB body three times along that one path alone.
// Everything runs on loopback against the tests' HTTPS upstream.

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "shell/net/media_proxy.h"
#include "shell/runtime.h"
#include "shell/shared_state.h"
#include "tests/media_proxy/upstream_fixture.h"

namespace {

using namespace kivo;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// curl_rate and client_rate count a transfer only when it delivers exactly this many bytes.
constexpr std::size_t kBigBody = std::size_t{1} << 30;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The field must include its colon. For a line such as "VmRSS:   5120 kB" the result is 5120,
// since stol skips the leading blanks and stops at the unit. A missing field gives -1.
long status_field_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Linux lists one entry in this directory for each thread of the process, so the count includes
// the caller and the benchmark's own client threads.
long thread_count() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Runs curl and returns its bytes per second for the download (0 on failure).
double curl_rate(const std::string& arguments) {
  // The --noproxy option keeps proxy settings in the environment from rerouting the loopback
  // transfer. With the body sent to /dev/null, the pipe carries just the two numbers from -w.
  const std::string command =
      "curl -s --noproxy '*' -o /dev/null -w '%{size_download} %{time_total}' " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double size = 0, time = 0;
  const int got = std::fscanf(pipe, "%lf %lf", &size, &time);
  pclose(pipe);
  // A short transfer or a small error reply must not pass for a fast run, so anything but the full
  // size gives 0. The comparison is exact because a double holds 2^30 without rounding.
  if (got != 2 || time <= 0 || size != static_cast<double>(kBigBody)) return 0;
  return size / time;
}

std::string proxy_url(std::uint16_t port, const std::string& target) {
  return "http://127.0.0.1:" + std::to_string(port) +
         "/media?url=" + test::encode_component(target) + "&key=" + media_proxy_key();
}

// The host's HTTP client alone, pulling the body piece by piece as the proxy does but writing it
// nowhere: shows how much of the proxy's rate the client itself allows.
asio::awaitable<std::size_t> pull_body(std::string url) {
  net::Request request;
  request.url = std::move(url);
  net::Response response = co_await net::default_client().send(std::move(request));
  // Only the sizes are summed and each piece is dropped before the next is pulled, so the body
  // never gathers in memory here.
  std::size_t total = 0;
  while (auto piece = co_await response.body->next()) total += piece->size();
  co_return total;
}

// Blocks the calling thread until the coroutine ends. An exception in pull_body comes out of
// get(), whereas a body of the wrong size gives 0 as in curl_rate.
double client_rate(const std::string& url) {
  const auto start = Clock::now();
  const std::size_t total = asio::co_spawn(runtime(), pull_body(url), asio::use_future).get();
  return total == kBigBody ? total / seconds_since(start) : 0;
}

// An empty path runs the full comparison and prints the table. Otherwise "direct" and "proxy" pick
// a curl run, and any other value means the client alone.
void throughput(std::uint16_t port, const std::string& path) {
  const std::string target =
      test::upstream().base_url + "/media/large?size=" + std::to_string(kBigBody);
  const std::string direct_args = "--cacert '" + test::upstream().ca_file + "' '" + target + "'";
  // popen passes the command to a shell, so the quotes are needed: without them the & before
  // "key=" would end the command there.
  const std::string proxied_args = "'" + proxy_url(port, target) + "'";
  if (!path.empty()) {
    // One path alone, three times, for looking at it under perf or strace.
    for (int round = 0; round < 3; ++round) {
      const double rate = path == "direct"  ? curl_rate(direct_args)
                          : path == "proxy" ? curl_rate(proxied_args)
                                            : client_rate(target);
      std::printf("%s: %.0f MiB/s\n", path.c_str(), rate / (1 << 20));
    }
    return;
  }
  double best_direct = 0, best_proxied = 0, best_client = 0;
  for (int round = 0; round < 3; ++round) {
    // The three paths take turns within each round, so a slow spell of the machine is less likely
    // to hit just one of them. A failed run gives 0 and cannot become the best; if every direct
    // run fails, the ratios below print 0 instead of dividing by zero.
    best_direct = std::max(best_direct, curl_rate(direct_args));
    best_proxied = std::max(best_proxied, curl_rate(proxied_args));
    best_client = std::max(best_client, client_rate(target));
  }
  std::printf("\n## Throughput: 1 GiB body, best of 3 each, alternating\n\n");
  std::printf("| path | MiB/s |\n|---|---|\n");
  std::printf("| curl directly from the HTTPS upstream | %.0f |\n", best_direct / (1 << 20));
  std::printf("| curl through the media proxy | %.0f |\n", best_proxied / (1 << 20));
  std::printf("| the host's HTTP client alone, piece by piece, no proxy | %.0f |\n",
              best_client / (1 << 20));
  std::printf("\nratio proxy/direct: %.2f (goal >= 0.90)\n",
              best_direct > 0 ? best_proxied / best_direct : 0.0);
  std::printf("ratio client alone/direct: %.2f\n",
              best_direct > 0 ? best_client / best_direct : 0.0);
}

std::string request_for(std::uint16_t port, const std::string& target, const std::string& extra) {
  return test::proxy_request(port, target, extra);
}

void memory(std::uint16_t port) {
  const std::string target =
      test::upstream().base_url + "/media/large?size=" + std::to_string(kBigBody);
  // Warm up: the first transfer builds the client, its buffers and TLS state.
  test::http_exchange(
      port,
      request_for(port, test::upstream().base_url + "/media/large?size=" + std::to_string(64 << 20),
                  ""));
  // Taken after the warm-up, so that one-time allocations are not counted as growth of the long
  // transfer.
  const long baseline = status_field_kib("VmRSS:");

  std::atomic<bool> done{false};
  // Starts at the baseline, so the reported growth cannot be negative. Only the sampler writes it,
  // which is why a separate load and store are enough.
  std::atomic<long> peak{baseline};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), status_field_kib("VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // This context is never run: the socket uses only blocking calls, which need no event loop.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  // Limits what the kernel queues on the reader's side, so that the slow reads soon hold back the
  // sender.
  socket.set_option(asio::socket_base::receive_buffer_size(64 * 1024));
  asio::write(socket, asio::buffer(request_for(port, target, "")));
  std::array<char, 64 * 1024> chunk;
  std::size_t received = 0;
  asio::error_code ec;
  const auto start = Clock::now();
  // Ends on the first error, which includes the end of file when the peer closes. Each turn takes
  // at most 64 KiB and sleeps at least 1 ms, so the ceiling is 64 KiB x 1,000 = 62.5 MiB/s.
  while (!ec) {
    received += socket.read_some(asio::buffer(chunk), ec);
    // About 60 MiB/s at most: far slower than the upstream can send.
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  const double elapsed = seconds_since(start);
  // Must come before the join, since the sampler loops until it sees the flag. After the join the
  // peak no longer changes and can be printed.
  done = true;
  sampler.join();

  std::printf("\n## Memory: 1 GiB to a reader limited to ~60 MiB/s\n\n");
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| bytes received (head + body) | %zu |\n", received);
  std::printf("| reader's average rate | %.0f MiB/s |\n", received / elapsed / (1 << 20));
  std::printf("| resident memory before | %.1f MiB |\n", baseline / 1024.0);
  std::printf("| resident memory peak while streaming | %.1f MiB |\n", peak / 1024.0);
  std::printf("\ngrowth: %.1f MiB (goal <= 8 MiB)\n", (peak - baseline) / 1024.0);
}

// One range request on its own connection; true when the answer is the right 206 and bytes.
asio::awaitable<bool> range_request(std::uint16_t port, std::size_t start) {
  tcp::socket socket(co_await asio::this_coro::executor);
  asio::error_code ec;
  co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  // Both ends of an HTTP byte range are inclusive: a start of 0 asks for "bytes=0-65535", which is
  // 65,536 bytes.
  const std::string request = request_for(
      port, test::upstream().base_url + "/media/file",
      "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + 65535) + "\r\n");
  co_await asio::async_write(socket, asio::buffer(request),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  std::string answer;
  co_await asio::async_read(socket, asio::dynamic_buffer(answer),
                            asio::redirect_error(asio::use_awaitable, ec));
  // The read has no size limit to reach in practice, so it finishes when the connection closes.
  // End of file is therefore the success case, and any other result means the answer was cut off.
  if (ec != asio::error::eof) co_return false;
  const std::size_t body = answer.find("\r\n\r\n");
  // Skips the four characters of the blank line, then compares the whole body with the expected
  // slice, so extra or missing bytes fail too.
  co_return answer.rfind("HTTP/1.1 206 Partial Content\r\n", 0) == 0 &&
      body != std::string::npos&& answer.substr(body + 4) == test::file_bytes(start, 65536);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Sends the requests one after another, so they do not compete with each other. An unexpected body
// is reported, but its time still counts in the result.
std::vector<double> normal_request_latencies(std::uint16_t port, int count) {
  std::vector<double> ms;
  const std::string request = request_for(port, test::upstream().base_url + "/media/ok", "");
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const test::Answer answer = test::http_exchange(port, request);
    ms.push_back(seconds_since(start) * 1000);
    if (answer.body() != "kivo media body")
      std::printf("unexpected answer: %s\n", answer.bytes.c_str());
  }
  return ms;
}

void load(std::uint16_t port) {
  constexpr int kConcurrent = 1000;
  constexpr int kSamples = 300;
  asio::io_context clients;
  // Without the guard, run() would return at once in both threads, because nothing is queued yet.
  auto work = asio::make_work_guard(clients);
  std::vector<std::thread> client_threads;
  for (int i = 0; i < 2; ++i) client_threads.emplace_back([&] { clients.run(); });

  // Counted after the two client threads have started, so they are part of all three thread
  // figures and do not show up as a difference between them.
  const long threads_before = thread_count();

  // 1,000 concurrent range requests of random 64 KiB ranges of one file.
  std::mt19937_64 random(7);
  // Both bounds are inclusive, and the largest offset still leaves a full 64 KiB before the end of
  // the file. The fixed seed above repeats the same sequence of ranges from run to run.
  std::uniform_int_distribution<std::size_t> offset(0, test::kUpstreamFileSize - 65536);
  std::atomic<int> correct{0}, finished{0};
  std::atomic<long> threads_peak{threads_before};
  const auto start = Clock::now();
  for (int i = 0; i < kConcurrent; ++i) {
    // The completion handlers run on either client thread, hence the atomic counters. They hold
    // references to locals of this function, which stay valid because the loop below waits for all
    // of them.
    asio::co_spawn(clients, range_request(port, offset(random)),
                   [&](std::exception_ptr error, bool ok) {
                     // Raised before finished, so that correct is final once the waiting loop sees
                     // the full count.
                     if (!error && ok) ++correct;
                     ++finished;
                   });
  }
  while (finished < kConcurrent) {
    // Sampled about every 10 ms, so a thread that lives for less than that can be missed.
    threads_peak = std::max(threads_peak.load(), thread_count());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double range_seconds = seconds_since(start);

  // p99 of a normal request with no idle connection, then with 1,000 that never send a line.
  const std::vector<double> quiet = normal_request_latencies(port, kSamples);
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < kConcurrent; ++i) {
    auto socket = std::make_unique<tcp::socket>(clients);
    asio::error_code ec;
    socket->connect({asio::ip::address_v4::loopback(), port}, ec);
    // A failed connect is left out, so the table shows how many idle connections were really open,
    // which may be below 1,000.
    if (!ec) idle.push_back(std::move(socket));
  }
  const std::size_t idle_open = idle.size();
  // Read while the idle connections are still open; they also stay open through the second latency
  // run and are closed only after it.
  const long threads_idle = thread_count();
  const std::vector<double> busy = normal_request_latencies(port, kSamples);
  idle.clear();

  // The threads must be joined before client_threads goes out of scope, because destroying a
  // joinable std::thread terminates the process. Stopping the context makes run() return even if
  // work is left.
  work.reset();
  clients.stop();
  for (auto& t : client_threads) t.join();

  std::printf("\n## Load\n\n");
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| concurrent 64 KiB range requests answered correctly | %d of %d (%.2f s) |\n",
              correct.load(), kConcurrent, range_seconds);
  std::printf("| idle connections held open | %zu |\n", idle_open);
  std::printf("| normal request p50 / p99, no idle connections | %.2f / %.2f ms |\n",
              percentile(quiet, 0.5), percentile(quiet, 0.99));
  std::printf("| normal request p50 / p99, 1,000 idle connections | %.2f / %.2f ms |\n",
              percentile(busy, 0.5), percentile(busy, 0.99));
  std::printf(
      "| threads: before / peak during range requests / with idle connections | %ld / %ld / %ld "
      "|\n",
      threads_before, threads_peak.load(), threads_idle);
  std::printf("\np99 ratio idle/none: %.2f (goal <= 2)\n",
              percentile(busy, 0.99) / percentile(quiet, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  // The proxy runs in this same process, so 1,000 connections take about 2,000 descriptors,
  // counting both ends. That is above the common soft limit of 1,024, so the soft limit is raised
  // to the hard one before any connection opens.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  test::start_upstream();
  session_token().set("bench-token");
  // The proxy as the application runs it: its own listener (backlog 128) and published port.
  asio::co_spawn(runtime(), net::run_media_proxy(), asio::detached);
  std::uint16_t port = 0;
  // Zero means that the port has not been published yet. The proxy starts on the runtime, so this
  // thread polls until it is listening.
  while ((port = media_proxy_port().get()) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::string only = argc > 1 ? argv[1] : "";
  std::printf("# Media proxy benchmark\n");
  // No argument runs all three parts in turn. "direct", "proxy" and "client" go through throughput
  // with a path set, and an unknown word runs nothing beyond the heading.
  if (only.empty() || only == "throughput") throughput(port, "");
  if (only == "direct" || only == "proxy" || only == "client") throughput(port, only);
  if (only.empty() || only == "memory") memory(port);
  if (only.empty() || only == "load") load(port);
  test::stop_upstream();
  // _Exit does not flush stdio, so output still buffered, as when it goes to a file, would be lost
  // without this. It also skips static destructors, which would otherwise run while the detached
  // proxy is still active.
  std::fflush(stdout);
  std::_Exit(0);
}

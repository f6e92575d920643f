// A picked file uploaded by the host's streamed path (kivo_upload_handle) beside `curl -F` of the
// same file to the same loopback sink, alternated in one run. Prints the times and their ratio,
// the host process's peak RSS growth during its uploads (sampled every 5 ms), and whether the
// sink received the file byte for byte each time (its SHA-256 against the file's).
//
//   stream_upload_bench <sink port> <file> <file sha256> [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "shell/net/commands.h"
#include "shell/net/picked_files.h"
#include "shell/runtime.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Samples the RSS of this process until stopped; answers the peak.
class RssSampler {
 public:
  RssSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  long finish() {
    stop_ = true;
    thread_.join();
    return std::max(peak_.load(), rss_kib());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// curl -F from start to exit; answers its time in ms and what the sink said.
std::pair<double, std::string> run_curl(const std::string& url, const std::string& file) {
  const std::string out = "/tmp/kivo-stream-bench-curl.json";
  std::vector<std::string> args = {"curl", "-sS", "-o", out, "-F", "file=@" + file, url};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return {-1, ""};
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::ifstream in(out);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {ms, body};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stream_upload_bench <sink port> <file> <sha256> [runs]\n");
    return 2;
  }
  const std::string base = std::string("http://127.0.0.1:") + argv[1];
  const std::string url = base + "/upload";
  const std::string file = argv[2];
  const std::string sha = argv[3];
  const int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  const kivo::net::ServiceOrigin origin(base);
  kivo::runtime_executor();  // the runtime and the client up before the baseline
  std::vector<double> host_ms, curl_ms;
  long worst_growth = 0;
  bool identical = true;
  for (int run = 0; run < runs; ++run) {
    auto [c_ms, c_body] = run_curl(url, file);
    curl_ms.push_back(c_ms);
    identical = identical && nlohmann::json::parse(c_body).at("sha256") == sha;

    kivo::net::PickedFile picked;
    picked.name = "bench.bin";
    picked.path = file;
    const std::string handle = kivo::net::picked_files().issue(picked);
    const long before = rss_kib();
    RssSampler sampler;
    const auto start = Clock::now();
    const kivo::bridge::FetchResponse answer =
        asio::co_spawn(kivo::runtime_executor(),
                       kivo::net::kivo_upload_handle(
                           {url, std::nullopt, "bench.bin", "application/octet-stream", handle},
                           kivo::net::kUploadStallLimit, origin),
                       asio::use_future)
            .get();
    host_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    worst_growth = std::max(worst_growth, sampler.finish() - before);
    identical =
        identical && answer.status == 200 && nlohmann::json::parse(answer.body).at("sha256") == sha;
    std::printf("run %d: host %.0f ms, curl %.0f ms\n", run + 1, host_ms.back(), c_ms);
  }
  const double host = median(host_ms);
  const double curl = median(curl_ms);
  std::printf("median: host %.0f ms, curl -F %.0f ms, ratio %.2fx\n", host, curl, host / curl);
  std::printf("host peak RSS growth (worst run): %.1f MiB\n", worst_growth / 1024.0);
  std::printf("byte-identical at the sink every time: %s\n", identical ? "yes" : "NO");
  return identical ? 0 : 1;
}

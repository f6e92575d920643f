#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::testing {

// A plain-HTTP server on a loopback port that keeps whatever each connection sends before the end
// of its head, answers 200 "ok" and closes. It stands for any other service near the browser, so
// a test can see what the host would have handed it.
class PlainCatcher {
 public:
  PlainCatcher();
  ~PlainCatcher();
  PlainCatcher(const PlainCatcher&) = delete;
  PlainCatcher& operator=(const PlainCatcher&) = delete;

  std::uint16_t port() const { return port_; }
  // What each connection sent so far, in order of arrival.
  std::vector<std::string> received() const;

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace kivo::testing

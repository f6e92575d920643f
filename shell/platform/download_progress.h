#pragma once

#include <cstdint>

namespace kivo::platform {

// Lets a progress report through at most once per interval (monotonic microseconds); the first
// always goes.
class ProgressThrottle {
 public:
  static constexpr std::int64_t kIntervalMicroseconds = 100'000;

  bool due(std::int64_t now_us) {
    if (reported_ && now_us - last_us_ < kIntervalMicroseconds) return false;
    reported_ = true;
    last_us_ = now_us;
    return true;
  }

 private:
  bool reported_ = false;
  std::int64_t last_us_ = 0;
};

}  // namespace kivo::platform

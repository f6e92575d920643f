#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kivo::net {

// What the page hears of an upload that it named: bytes of the file sent so far, of `total`.
using UploadProgressSink =
    std::function<void(const std::string& upload_id, std::uint64_t sent, std::uint64_t total)>;

// Where progress goes; the application hands it to the page as an event. Nothing is reported
// while none is set.
void set_upload_progress_sink(UploadProgressSink sink);

// An upload id as the page may choose it: 1 to 64 of A-Z, a-z, 0-9, "_" and "-".
bool valid_upload_id(std::string_view id);

// One named upload in flight: whether the page cancelled it, and its progress reports, at most
// one per kProgressInterval plus the last. Safe to use from any thread.
class UploadControl {
 public:
  static constexpr std::chrono::milliseconds kProgressInterval{100};

  explicit UploadControl(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  bool cancelled() const;
  void cancel();
  // Reports progress when the interval has passed since the last report, or when `sent` reached
  // `total` and that was not reported yet.
  void progress(std::uint64_t sent, std::uint64_t total);

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_report_{};
  std::uint64_t last_sent_ = 0;
};

// The named uploads in flight, by id. Safe to use from any thread.
class UploadControls {
 public:
  // Registers an upload; nullptr when one of that id is in flight already.
  std::shared_ptr<UploadControl> start(const std::string& id);
  // Cancels the upload of that id when one is in flight; answers whether there was one.
  bool cancel(const std::string& id);
  void finish(const std::shared_ptr<UploadControl>& control);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<UploadControl>, std::less<>> running_;
};

UploadControls& upload_controls();

}  // namespace kivo::net

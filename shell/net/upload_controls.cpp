/*
 * Keeps a table of named uploads, so one thread can cancel an upload or follow it while another
 * runs it. start shares a control between the table and its caller; cancelling merely sets a flag
 * that the running upload has to poll, and finish frees the id. Progress passes a throttle in the
 * control, then goes to one process-wide sink.
 */
#include "shell/net/upload_controls.h"

#include <utility>

namespace kivo::net {
namespace {

std::mutex g_sink_mutex;
UploadProgressSink g_sink;

void report(const std::string& id, std::uint64_t sent, std::uint64_t total) {
  // Copied under the lock and called after its release, so a sink that calls
  // set_upload_progress_sink does not deadlock.
  UploadProgressSink sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) sink(id, sent, total);
}

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

void set_upload_progress_sink(UploadProgressSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

bool valid_upload_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    if (!id_character(c)) return false;
  }
  return true;
}

bool UploadControl::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void UploadControl::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

void UploadControl::progress(std::uint64_t sent, std::uint64_t total) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    // Completion skips the interval but counts once: with a total of 500, the first 500 goes out
    // even 5 ms after 480, a second 500 does not.
    const bool last = sent == total && (!reported_ || last_sent_ != total);
    if (!last && reported_ && now - last_report_ < kProgressInterval) return;
    if (reported_ && sent == last_sent_ && !last) return;
    reported_ = true;
    last_report_ = now;
    last_sent_ = sent;
  }
  report(id_, sent, total);
}

std::shared_ptr<UploadControl> UploadControls::start(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (running_.count(id) != 0) return nullptr;
  auto control = std::make_shared<UploadControl>(id);
  running_[id] = control;
  return control;
}

bool UploadControls::cancel(const std::string& id) {
  std::shared_ptr<UploadControl> control;
  {
    std::lock_guard lock(mutex_);
    const auto it = running_.find(id);
    if (it == running_.end()) return false;
    control = it->second;
  }
  control->cancel();
  return true;
}

void UploadControls::finish(const std::shared_ptr<UploadControl>& control) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(control->id());
  // The pointer is compared too, so a late finish of an old control leaves a newer upload of the
  // same id registered.
  if (it != running_.end() && it->second == control) running_.erase(it);
}

UploadControls& upload_controls() {
  // Not destroyed at exit, so threads still running then do not meet a dead table.
  static UploadControls* const controls = new UploadControls();
  return *controls;
}

}  // namespace kivo::net

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kivo::platform {

// The downloads of this run: each gets an id when it starts, and the ones that finished keep the
// path of their file, so the page can have a file opened or shown by id without ever naming a
// path. Main thread only.
class FinishedDownloads {
 public:
  std::uint64_t next_id() { return ++last_id_; }
  void add(std::uint64_t id, std::string path) { paths_[id] = std::move(path); }
  std::optional<std::string> path(std::uint64_t id) const {
    const auto it = paths_.find(id);
    if (it == paths_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, std::string> paths_;
};

}  // namespace kivo::platform

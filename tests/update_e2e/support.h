#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge/json.h"

namespace kivo::testing {

using Environment = std::map<std::string, std::string>;

// Runs a program to its end with `env` added to this process's environment; its output goes to
// `log`. Throws when it cannot be started or does not exit with status 0.
void run_program(const std::vector<std::string>& argv, const std::filesystem::path& log,
                 const Environment& env = {}, const std::filesystem::path& cwd = {});

std::string read_file(const std::filesystem::path& path);
std::string base64(const std::string& bytes);

// One line per entry under `dir`: the relative path with the entry's type, permissions and, for a
// file, the SHA-256 of its content, for a link its target.
std::map<std::string, std::string> tree_checksums(const std::filesystem::path& dir);

// The running processes whose executable lies under `dir`, with all their descendants.
std::set<int> processes_started_from(const std::filesystem::path& dir);
// Polls until none of `pids` runs any more; false if some still do when `limit` has passed.
bool wait_until_ended(const std::set<int>& pids, std::chrono::seconds limit);

// The processes among `pids` whose executable lies under `dir` (the application itself, not the
// web engine's helpers it started).
std::set<int> applications_among(const std::set<int>& pids, const std::filesystem::path& dir);

void kill_processes(const std::set<int>& pids);

// The development service on free loopback ports with a state folder of its own.
class DevService {
 public:
  // `data_dir` holds the development CA and the seed media; `root` gets the state and the log.
  DevService(const std::filesystem::path& data_dir, const std::filesystem::path& root);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  const std::string& base_url() const { return base_url_; }

  // Calls the control interface; throws on any answer but 2xx.
  Json control(const std::string& method, const std::string& path, const std::string& body,
               const std::string& content_type = "application/json");

 private:
  int pid_ = -1;
  std::string base_url_;
  std::string control_url_;
};

}  // namespace kivo::testing

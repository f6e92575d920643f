#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/bridge/json.h"
#include "shell/bridge/registry.h"
#include "shell/updater/fetch.h"
#include "shell/updater/install.h"
#include "shell/updater/manifest.h"

namespace kivo::updater {

struct UpdaterOptions {
  std::string endpoint;
  // Base64 of the minisign public-key file's text; empty when the build has none.
  std::string public_key;
  std::string current_version;
  std::string platform;
  // The directory that an installation replaces.
  std::filesystem::path install_dir;
  // How long a download may receive nothing before it is given up.
  std::chrono::seconds stall_limit{60};
  StepHook step_hook;
  // Performs the swap as root where the installation's parent is not writable.
  std::filesystem::path privileged_helper;

  // This build's configuration, installing over the running executable's directory.
  static UpdaterOptions from_config();
};

// The directory holding the running executable.
std::filesystem::path running_application_directory();

// Run once at start-up: puts back the installation that a killed update left half swapped and
// removes its staging and backup directories. Never throws.
void recover_interrupted_update();

// Checks for and installs updates. Every update a check finds is kept under a resource id until
// the process ends. The methods block; the bridge runs them off the async runtime's workers.
class Updater {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  // Null when the manifest offers nothing newer than the running version, else the handle's
  // description for the page. An offer signed with another key, or whose signed trusted comment
  // does not verify or names another version or platform, is an error. Throws UpdateError.
  Json check(const Headers& headers);
  // Downloads, verifies and installs the update behind `rid`. Throws UpdateError.
  void download_and_install(std::int64_t rid, const Headers& headers);

 private:
  UpdaterOptions options_;
  std::mutex mutex_;
  std::map<std::int64_t, Manifest> updates_;
  std::int64_t next_rid_ = 1;
};

// Registers the shell operations `updater_check` and `updater_download_and_install`, permitted
// to the main window only.
void register_updater_commands(bridge::Registry& registry);
void register_updater_commands(bridge::Registry& registry, UpdaterOptions options);

}  // namespace kivo::updater

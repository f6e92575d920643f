/*
 * Keeps picked files in memory under random handles, so that the page can name a file without
 * learning its path. issue stores a file and find looks it up without ending the handle; that
 * takes spend or forget_all. One mutex guards the map.
 */
#include "shell/net/picked_files.h"

#include <array>
#include <cstdlib>
#include <utility>

#include <sodium.h>

namespace kivo::net {
namespace {

std::string random_handle() {
  if (sodium_init() < 0) std::abort();
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Two digits per byte plus the terminating zero that sodium_bin2hex writes.
  std::array<char, 2 * 16 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 2 * 16);
}

}  // namespace

std::string PickedFiles::issue(PickedFile file) {
  std::string handle = random_handle();
  std::lock_guard lock(mutex_);
  files_[handle] = std::move(file);
  return handle;
}

std::optional<PickedFile> PickedFiles::find(const std::string& handle) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(handle);
  if (it == files_.end()) return std::nullopt;
  // Copied under the lock, so the caller's file outlives a spend on another thread.
  return it->second;
}

void PickedFiles::spend(const std::string& handle) {
  std::lock_guard lock(mutex_);
  files_.erase(handle);
}

void PickedFiles::forget_all() {
  std::lock_guard lock(mutex_);
  files_.clear();
}

std::size_t PickedFiles::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

PickedFiles& picked_files() {
  // Never deleted, so it stays usable while the process exits.
  static PickedFiles* const files = new PickedFiles();
  return *files;
}

Json describe_picked(const std::string& handle, const PickedFile& file) {
  return Json{
      {"handle", handle}, {"name", file.name}, {"size", file.size}, {"mime_type", file.mime_type}};
}

}  // namespace kivo::net

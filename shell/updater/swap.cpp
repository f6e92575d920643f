#include "shell/updater/swap.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "shell/updater/error.h"
#include "shell/updater/version.h"

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kVersionLinePrefix = "version ";

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// Removes a directory tree that belongs to the updater; a leftover is swept at the next start, so
// errors are not reported.
void discard(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

bool is_marked_directory(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(dir, ec)) &&
         fs::is_regular_file(dir / kApplicationDirMarker, ec);
}

// An exclusive flock on the directory that holds the installation. Installers hold it from the
// repair of old leftovers until the old tree is gone, so that one instance's start-up sweep never
// removes another instance's half-filled staging directory. The kernel drops it with the process,
// so a killed installer leaves no stale lock.
class ParentLock {
 public:
  // Blocks until the lock is free when `wait`, else gives up at once; held() tells.
  ParentLock(const fs::path& dir, bool wait) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    int result = 0;
    while ((result = ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ParentLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ParentLock(const ParentLock&) = delete;
  ParentLock& operator=(const ParentLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

enum class Leftover { none, staged, backup };

// mkdtemp's six characters after ".<name>.new-" or ".<name>.old-".
Leftover leftover_kind(std::string_view entry, std::string_view install_name) {
  for (const auto& [infix, kind] :
       {std::pair{std::string_view(".new-"), Leftover::staged}, {".old-", Leftover::backup}}) {
    const std::size_t head = 1 + install_name.size() + infix.size();
    if (entry.size() != head + 6 || entry[0] != '.' ||
        entry.substr(1, install_name.size()) != install_name ||
        entry.substr(1 + install_name.size(), infix.size()) != infix) {
      continue;
    }
    bool random_part = true;
    for (char c : entry.substr(head)) {
      random_part = random_part &&
                    ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (random_part) return kind;
  }
  return Leftover::none;
}

std::vector<std::pair<fs::path, Leftover>> leftovers_beside(const fs::path& install_dir) {
  std::vector<std::pair<fs::path, Leftover>> found;
  const std::string name = install_dir.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(install_dir.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const Leftover kind = leftover_kind(it->path().filename().string(), name);
    std::error_code status_ec;
    if (kind != Leftover::none && fs::is_directory(it->symlink_status(status_ec))) {
      found.emplace_back(it->path(), kind);
    }
  }
  return found;
}

// The candidate to put back: a backup is the installation as it was before the swap began, so it
// is whole; a staged directory is whole only once unpacked, which the swap does not start before,
// so it serves only when no backup is left. Among several, the newest version.
fs::path best_restorable(const std::vector<std::pair<fs::path, Leftover>>& leftovers) {
  fs::path best;
  std::optional<Version> best_version;
  Leftover best_kind = Leftover::none;
  for (const auto& [path, kind] : leftovers) {
    if (!is_marked_directory(path)) continue;
    const auto text = directory_version(path);
    const std::optional<Version> version = text ? parse_version(*text) : std::nullopt;
    const bool better = best.empty() ||
                        (kind == Leftover::backup && best_kind != Leftover::backup) ||
                        (kind == best_kind && version &&
                         (!best_version || compare_versions(*version, *best_version) > 0));
    if (better) {
      best = path;
      best_version = version;
      best_kind = kind;
    }
  }
  return best;
}

// The lock is held by the caller.
void recover_locked(const fs::path& install_dir) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(install_dir, ec));
  if (present && !is_marked_directory(install_dir)) return;
  auto leftovers = leftovers_beside(install_dir);
  if (!present) {
    const fs::path restore = best_restorable(leftovers);
    // Where the copy cannot be moved back, it is all there is: keep every leftover.
    if (!restore.empty() && ::rename(restore.c_str(), install_dir.c_str()) != 0) return;
  }
  for (const auto& [path, kind] : leftovers) discard(path);
}

void require_newer(const std::string& text, const fs::path& install_dir,
                   const std::string& newer_than) {
  const auto version = parse_version(text);
  if (!version) throw UpdateError("the new version " + text + " is not a semantic version");
  if (!newer_than.empty()) {
    const auto running = parse_version(newer_than);
    if (!running || compare_versions(*version, *running) <= 0) {
      throw UpdateError("version " + text + " is not newer than the running version " + newer_than +
                        ", so it is not installed");
    }
  }
  if (const auto installed_text = directory_version(install_dir)) {
    const auto installed = parse_version(*installed_text);
    if (installed && compare_versions(*version, *installed) <= 0) {
      throw UpdateError("version " + text + " is not newer than the installed version " +
                        *installed_text + ", so it is not installed");
    }
  }
}

// The version binding's last check: the directory about to go live must carry the version the
// signature vouched for, so an old archive cannot ride in under a newer manifest.
void check_fresh(const fs::path& fresh, const fs::path& install_dir, const ReplacementRule& rule) {
  std::error_code ec;
  if (!fs::is_regular_file(fresh / kApplicationDirMarker, ec)) {
    throw UpdateError(std::string("the archive is not an application directory (it has no ") +
                      kApplicationDirMarker + ")");
  }
  const auto version = directory_version(fresh);
  if (!version) {
    throw UpdateError(std::string("the archive does not name its version in its ") +
                      kApplicationDirMarker);
  }
  if (!rule.version.empty() && *version != rule.version) {
    throw UpdateError("the archive holds version " + *version + ", not the signed version " +
                      rule.version);
  }
  require_newer(*version, install_dir, rule.newer_than);
}

// Puts `fresh` in the place of `install_dir` and answers where the old tree now is.
fs::path swap_in(const fs::path& fresh, const fs::path& install_dir, const ReplacementRule& rule) {
  if (rule.exchange) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) {
      try {
        if (rule.step_hook) rule.step_hook("swapped");
      } catch (...) {
        ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE);
        throw;
      }
      return fresh;
    }
    const int error = errno;
    // Only a file system that cannot exchange gets the two renames; any other refusal would
    // refuse them too.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      throw UpdateError("cannot put the new version in place of " + install_dir.string() + ": " +
                        errno_text(error));
    }
  }

  // Between these two renames `install_dir` is missing; recover_installation puts the backup
  // back if the process dies there. The reserved empty directory is replaced by the rename, which
  // keeps its name unique.
  const std::string name = install_dir.filename().string();
  const fs::path backup =
      make_unique_directory(install_dir.parent_path() / ("." + name + ".old-XXXXXX"));
  if (::rename(install_dir.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    discard(backup);
    throw UpdateError("cannot move " + install_dir.string() + " aside: " + errno_text(error));
  }
  try {
    if (rule.step_hook) rule.step_hook("backed-up");
    if (::rename(fresh.c_str(), install_dir.c_str()) != 0) {
      const int error = errno;
      throw UpdateError("cannot move the new version into " + install_dir.string() + ": " +
                        errno_text(error));
    }
    try {
      if (rule.step_hook) rule.step_hook("swapped");
    } catch (...) {
      ::rename(install_dir.c_str(), fresh.c_str());
      throw;
    }
  } catch (...) {
    if (::rename(backup.c_str(), install_dir.c_str()) != 0) {
      throw UpdateError(
          "installation failed and the previous version could not be restored; it is kept at " +
          backup.string() + " and put back at the next start");
    }
    throw;
  }
  return backup;
}

}  // namespace

fs::path make_unique_directory(const fs::path& pattern) {
  std::string name = pattern.string();
  if (::mkdtemp(name.data()) == nullptr) {
    const int error = errno;
    throw UpdateError("cannot create a directory in " + pattern.parent_path().string() + ": " +
                      errno_text(error));
  }
  return name;
}

std::optional<std::string> directory_version(const fs::path& dir) {
  std::ifstream in(dir / kApplicationDirMarker);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with(kVersionLinePrefix)) return line.substr(kVersionLinePrefix.size());
  }
  return std::nullopt;
}

void check_replacement(const fs::path& fresh, const fs::path& install_dir,
                       const ReplacementRule& rule) {
  check_fresh(fresh, install_dir, rule);
}

void replace_directory(const fs::path& install_dir,
                       const std::function<void(const fs::path&)>& fill,
                       const ReplacementRule& rule) {
  if (install_dir.filename().empty()) {
    throw UpdateError(install_dir.string() + " is not an application directory");
  }
  const fs::path parent = install_dir.parent_path();
  const ParentLock lock(parent, /*wait=*/true);
  if (!lock.held()) {
    throw UpdateError("cannot lock " + parent.string() +
                      " for the installation: " + errno_text(lock.error()));
  }
  // A leftover of a killed installation would otherwise refuse this one (no application
  // directory) or pile up beside it.
  recover_locked(install_dir);
  std::error_code ec;
  if (!fs::is_directory(install_dir, ec)) {
    throw UpdateError(install_dir.string() + " is not an application directory");
  }
  if (!fs::is_regular_file(install_dir / kApplicationDirMarker, ec)) {
    throw UpdateError(install_dir.string() +
                      " is not an installed copy of the application (it has no " +
                      kApplicationDirMarker + "), so it is not replaced");
  }
  // Refused before anything is unpacked, and checked again on what was.
  if (!rule.version.empty()) require_newer(rule.version, install_dir, rule.newer_than);

  const std::string name = install_dir.filename().string();
  const fs::path fresh = make_unique_directory(parent / ("." + name + ".new-XXXXXX"));
  fs::path old;
  try {
    if (rule.step_hook) rule.step_hook("staging");
    fill(fresh);
    check_fresh(fresh, install_dir, rule);
    if (rule.step_hook) rule.step_hook("unpacked");
    old = swap_in(fresh, install_dir, rule);
  } catch (const fs::filesystem_error& e) {
    discard(fresh);
    throw UpdateError(std::string("cannot prepare the new version: ") + e.what());
  } catch (...) {
    discard(fresh);
    throw;
  }
  discard(old);
}

void recover_installation(const fs::path& install_dir) {
  try {
    if (install_dir.filename().empty()) return;
    const ParentLock lock(install_dir.parent_path(), /*wait=*/false);
    if (!lock.held()) return;
    recover_locked(install_dir);
  } catch (...) {
    // Start-up goes on regardless; the next installation repairs under the same lock.
  }
}

fs::path runnable_installation(const fs::path& install_dir) {
  if (install_dir.filename().empty() || is_marked_directory(install_dir)) return install_dir;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(install_dir, ec))) return install_dir;
  const fs::path restorable = best_restorable(leftovers_beside(install_dir));
  return restorable.empty() ? install_dir : restorable;
}

fs::path installation_of(const fs::path& running_dir) {
  const std::string name = running_dir.filename().string();
  // ".<name>.new-XXXXXX" or ".<name>.old-XXXXXX"
  constexpr std::size_t kTail = 4 + 1 + 6;
  if (name.size() <= 1 + kTail || name[0] != '.') return running_dir;
  const std::string install_name = name.substr(1, name.size() - 1 - kTail);
  if (leftover_kind(name, install_name) == Leftover::none) return running_dir;
  return running_dir.parent_path() / install_name;
}

}  // namespace kivo::updater

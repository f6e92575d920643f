#include "shell/updater/install.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "shell/updater/error.h"
#include "shell/updater/unpack.h"

extern char** environ;

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// A fresh, empty directory reserved under `pattern` (which ends in XXXXXX).
fs::path make_unique_dir(const fs::path& pattern) {
  std::string name = pattern.string();
  if (::mkdtemp(name.data()) == nullptr) {
    const int error = errno;
    throw UpdateError("cannot create a directory in " + pattern.parent_path().string() + ": " +
                      std::generic_category().message(error));
  }
  return name;
}

// Removes a directory tree that belongs to the updater; a leftover is harmless, so errors are
// not reported.
void discard(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// mkdtemp's 0700 would make the installed application private to whoever updated it; an archive
// that carries its root directory's mode replaces this.
void give_usual_mode(const fs::path& dir) {
  fs::permissions(dir, fs::perms(0755));
}

fs::path find_pkexec() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / "pkexec";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Unpacks the new version into `staging` and makes sure it is a whole application directory, so
// that the version after it can be installed too.
void stage(std::string_view archive, const fs::path& staging) {
  give_usual_mode(staging);
  unpack_archive(archive, staging);
  std::error_code ec;
  if (!fs::is_regular_file(staging / kApplicationDirMarker, ec)) {
    throw UpdateError(std::string("the archive is not an application directory (it has no ") +
                      kApplicationDirMarker + ")");
  }
}

void swap_locally(std::string_view archive, const fs::path& install_dir, const StepHook& hook) {
  const fs::path parent = install_dir.parent_path();
  const std::string name = install_dir.filename().string();
  const fs::path staging = make_unique_dir(parent / ("." + name + ".new-XXXXXX"));
  try {
    stage(archive, staging);
    if (hook) hook("unpacked");
  } catch (...) {
    discard(staging);
    throw;
  }

  // The reserved empty directory is replaced by the rename, which keeps its name unique.
  fs::path backup;
  try {
    backup = make_unique_dir(parent / ("." + name + ".old-XXXXXX"));
  } catch (...) {
    discard(staging);
    throw;
  }
  if (::rename(install_dir.c_str(), backup.c_str()) != 0) {
    const int error = errno;
    discard(staging);
    discard(backup);
    throw UpdateError("cannot move " + install_dir.string() +
                      " aside: " + std::generic_category().message(error));
  }
  try {
    if (hook) hook("backed-up");
    if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
      const int error = errno;
      throw UpdateError("cannot move the new version into " + install_dir.string() + ": " +
                        std::generic_category().message(error));
    }
  } catch (...) {
    if (::rename(backup.c_str(), install_dir.c_str()) != 0) {
      throw UpdateError(
          "installation failed and the previous version could not be restored; it "
          "is kept at " +
          backup.string());
    }
    discard(staging);
    throw;
  }
  discard(backup);
}

// Run as root by pkexec: copies the staged tree next to the installation (so that the final step
// is a rename on one file system), then swaps the same way swap_locally does.
constexpr const char* kPrivilegedSwap = R"sh(set -u
install=$1 staging=$2
parent=$(dirname -- "$install") name=$(basename -- "$install")
new=$(mktemp -d "$parent/.$name.new-XXXXXX") || exit 1
if ! cp -R --preserve=mode,timestamps,links -- "$staging/." "$new/" ||
   ! chmod --reference="$staging" -- "$new"; then
  rm -rf -- "$new"; exit 1
fi
old=$(mktemp -d "$parent/.$name.old-XXXXXX") || { rm -rf -- "$new"; exit 1; }
if ! mv -T -- "$install" "$old"; then rm -rf -- "$new" "$old"; exit 1; fi
if ! mv -T -- "$new" "$install"; then
  mv -T -- "$old" "$install"; rm -rf -- "$new"; exit 1
fi
rm -rf -- "$old"
)sh";

void swap_with_pkexec(const fs::path& pkexec, std::string_view archive, const fs::path& install_dir,
                      const StepHook& hook) {
  const fs::path staging = make_unique_dir(fs::temp_directory_path() / "kivo-update-XXXXXX");
  try {
    stage(archive, staging);
    if (hook) hook("unpacked");
    std::vector<std::string> argv_text = privileged_swap_command(install_dir, staging);
    argv_text.insert(argv_text.begin(), pkexec.string());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw UpdateError("cannot run pkexec");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw UpdateError("the authorised installation into " + install_dir.string() +
                        " was refused or failed");
    }
  } catch (...) {
    discard(staging);
    throw;
  }
  discard(staging);
}

}  // namespace

std::vector<std::string> privileged_swap_command(const fs::path& install_dir,
                                                 const fs::path& staged) {
  return {"/bin/sh", "-c", kPrivilegedSwap, "kivo-update", install_dir.string(), staged.string()};
}

void install_archive(std::string_view archive, const fs::path& install_dir, const StepHook& hook) {
  std::error_code ec;
  if (!fs::is_directory(install_dir, ec) || install_dir.filename().empty()) {
    throw UpdateError(install_dir.string() + " is not an application directory");
  }
  if (!fs::is_regular_file(install_dir / kApplicationDirMarker, ec)) {
    throw UpdateError(install_dir.string() +
                      " is not an installed copy of the application (it has no " +
                      kApplicationDirMarker + "), so it is not replaced");
  }
  const fs::path parent = install_dir.parent_path();
  if (::access(parent.c_str(), W_OK) == 0) return swap_locally(archive, install_dir, hook);
  const fs::path pkexec = find_pkexec();
  if (pkexec.empty()) {
    throw UpdateError("cannot write to " + parent.string() + " and pkexec is not available");
  }
  swap_with_pkexec(pkexec, archive, install_dir, hook);
}

}  // namespace kivo::updater

/*
 * Puts an archive in the place of the installed application by one of two routes, which
 * install_archive picks by whether the parent directory is writable. The direct route lets
 * replace_directory call stage on a fresh directory beside the installation. The other makes a
 * trial copy in the temporary directory, writes archive and signature to files there, and waits
 * for a helper started through pkexec. The trial and the direct route are judged by the same rule
 * from rule_of.
 */
#include "shell/updater/install.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "shell/config.h"
#include "shell/updater/error.h"
#include "shell/updater/privileged.h"
#include "shell/updater/unpack.h"

// POSIX leaves this declaration to the program; posix_spawn below passes it on, so pkexec starts
// with the caller's environment.
extern char** environ;

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// Reports no error because ~HandOver runs it, possibly while an UpdateError unwinds, and a second
// exception there would end the process.
void discard(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Answers the first PATH entry that holds an executable pkexec, or an empty path when PATH is
// unset or no entry has one. In "/usr/local/bin::/usr/bin" the empty middle entry is skipped,
// where a shell would take it for the current directory.
fs::path find_pkexec() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    // For the last entry this is npos: substr then takes all that remains, and the loop ends below
    // once that entry has been tried.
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

// Unpacks the new version into the empty directory `staging`.
void stage(std::string_view archive, const fs::path& staging) {
  // mkdtemp's 0700 would make the installed application private to whoever updated it; an archive
  // that carries its root directory's mode replaces this.
  fs::permissions(staging, fs::perms(0755));
  unpack_archive(archive, staging);
}

// The braces fill the rule by position, so this order must follow the declaration of
// ReplacementRule.
ReplacementRule rule_of(const InstallSettings& settings) {
  return {settings.version, settings.running_version, settings.step_hook, settings.exchange};
}

// A private directory for what is handed to the helper, removed with its content at the end.
class HandOver {
 public:
  HandOver() : dir_(make_unique_directory(fs::temp_directory_path() / "kivo-update-XXXXXX")) {}
  ~HandOver() { discard(dir_); }
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
  const fs::path& dir() const { return dir_; }

  fs::path write(const char* name, std::string_view bytes) const {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the stream is tested, because buffered bytes may be written only now and a
    // full disk would otherwise go unnoticed.
    out.close();
    if (!out) throw UpdateError("cannot write " + path.string());
    return path;
  }

 private:
  fs::path dir_;
};

void install_with_pkexec(const fs::path& pkexec, std::string_view archive,
                         const fs::path& install_dir, const InstallSettings& settings) {
  if (settings.privileged_helper.empty() ||
      ::access(settings.privileged_helper.c_str(), X_OK) != 0) {
    throw UpdateError("the installation helper " + settings.privileged_helper.string() +
                      " is missing");
  }
  // Must live until the helper has ended: its destructor deletes the files the helper reads.
  const HandOver hand_over;
  {
    const fs::path staging = hand_over.dir() / "check";
    fs::create_directory(staging);
    stage(archive, staging);
    // Checked here too, so that nobody is asked for a password for an archive that is refused.
    check_replacement(staging, install_dir, rule_of(settings));
    // The helper unpacks the archive afresh, so the trial copy can go before the archive itself is
    // written out.
    discard(staging);
  }
  if (settings.step_hook) settings.step_hook("unpacked");
  const PrivilegedRequest request{install_dir, hand_over.write("release.tar.gz", archive),
                                  hand_over.write("release.tar.gz.minisig", settings.signature),
                                  settings.version};
  std::vector<std::string> argv_text =
      privileged_install_command(settings.privileged_helper, request);
  argv_text.insert(argv_text.begin(), pkexec.string());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, which must stay unchanged until the spawn.
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw UpdateError("cannot run pkexec");
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so it is repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A declined prompt and a failing helper both end in a nonzero status, so one message covers
  // both.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw UpdateError("the authorised installation into " + install_dir.string() +
                      " was refused or failed");
  }
}

}  // namespace

void install_archive(std::string_view archive, const fs::path& install_dir,
                     const InstallSettings& settings) {
  // The package manager owns such a directory and its list of files; replacing it here would
  // leave the package database describing files that are no longer there.
  if (config::installed_by_package(install_dir)) {
    throw UpdateError("updates for this copy come with the package manager");
  }
  // The parent decides, not `install_dir` itself, because the swap creates and renames entries in
  // the parent.
  const fs::path parent = install_dir.parent_path();
  if (::access(parent.c_str(), W_OK) == 0) {
    replace_directory(
        install_dir, [archive](const fs::path& fresh) { stage(archive, fresh); },
        rule_of(settings));
    return;
  }
  std::error_code ec;
  // A path with a trailing slash, such as /opt/app/, has an empty filename() and is refused.
  if (!fs::is_directory(install_dir, ec) || install_dir.filename().empty()) {
    throw UpdateError(install_dir.string() + " is not an application directory");
  }
  if (!fs::is_regular_file(install_dir / kApplicationDirMarker, ec)) {
    throw UpdateError(install_dir.string() +
                      " is not an installed copy of the application (it has no " +
                      kApplicationDirMarker + "), so it is not replaced");
  }
  const fs::path pkexec = find_pkexec();
  if (pkexec.empty()) {
    throw UpdateError("cannot write to " + parent.string() + " and pkexec is not available");
  }
  install_with_pkexec(pkexec, archive, install_dir, settings);
}

}  // namespace kivo::updater

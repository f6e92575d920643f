// kivo-messenger-swap INSTALL_DIR ARCHIVE SIGNATURE VERSION
//
// Run as root through pkexec (polkit action app.kivo.messenger.update) when the directory that
// holds the installation is not writable by the user. It trusts nothing the user's process
// prepared: it installs only into the directory it lives in, never into a copy the package manager
// owns, and only a release archive whose minisign signature verifies against the key built into
// this helper and whose signed trusted comment names VERSION on this platform; it copies,
// verifies and unpacks the archive in places only root can write. It takes nothing but its
// arguments (no environment), so it stays small enough to read before authorising it.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/updater/privileged.h"

int main(int argc, char** argv) {
  ::umask(022);
  try {
    const auto request = kivo::updater::parse_privileged_install_command(
        std::vector<std::string>(argv, argv + argc));
    // The kernel's name of this executable, not argv[0], which the caller chooses.
    const kivo::updater::HelperIdentity helper{
        std::filesystem::read_symlink("/proc/self/exe").parent_path(), KIVO_SWAP_PUBKEY,
        kivo::config::kUpdatePlatform};
    kivo::updater::install_signed_archive(request, helper);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kivo::updater::kPrivilegedHelperName, e.what());
    return 1;
  }
}

#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater/swap.h"

namespace kivo::updater {

// What the application hands the privileged helper: paths it prepared, which the helper treats as
// untrusted input, and the version the application expects.
struct PrivilegedRequest {
  std::filesystem::path install_dir;
  std::filesystem::path archive;
  std::filesystem::path signature;
  std::string version;
};

// Who the helper is: the directory it lives in (the only one it installs into), the update key
// and the platform it was built with.
struct HelperIdentity {
  std::filesystem::path own_dir;
  std::string_view public_key;
  std::string_view platform;
};

// The work of kivo-messenger-swap, run as root through pkexec. Trusts nothing the caller prepared:
// refuses any installation directory but its own and a copy the package manager owns, copies the
// archive and its minisign signature (never through a symbolic link) into a fresh root-owned
// private directory, verifies them there against the key built into the helper and the signed
// trusted comment against `request.version` and the platform, and unpacks and swaps the release
// in itself with replace_directory (no set-id, sticky, device or world-writable entry). `hook`
// and `exchange` serve tests as in ReplacementRule. Throws UpdateError.
void install_signed_archive(const PrivilegedRequest& request, const HelperIdentity& helper,
                            StepHook hook = {}, bool exchange = true);

// The helper's command line for `request`, without pkexec.
std::vector<std::string> privileged_install_command(const std::filesystem::path& helper,
                                                    const PrivilegedRequest& request);

// The request carried by a command line that privileged_install_command made (argv[0] first).
// Throws UpdateError with the usage for any other.
PrivilegedRequest parse_privileged_install_command(const std::vector<std::string>& args);

}  // namespace kivo::updater

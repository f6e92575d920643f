#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/updater/swap.h"

namespace kivo::updater {

struct InstallSettings {
  // The version the signature vouches for: the archive must carry exactly this one, and it must
  // be newer than `running_version` and than the version the installed directory names.
  std::string version;
  std::string running_version;
  StepHook step_hook;
  // Run through pkexec where the parent of the installation is not writable.
  std::filesystem::path privileged_helper;
  // The archive's minisign signature file, for the helper, which verifies the archive itself.
  std::string signature;
  // False forces the two-rename swap that file systems without exchange get.
  bool exchange = true;
};

// Replaces `install_dir` with the contents of a verified gzip tar archive: the archive is unpacked
// into a directory beside `install_dir`, checked, and exchanged with `install_dir` in one step
// (replace_directory); if anything fails before that, `install_dir` is left as it was. Where the
// parent directory is not writable, the archive is first unpacked and checked in the temporary
// directory (so that nobody is asked for a password for a refused archive), then the archive and
// its signature go to the helper, which verifies and installs them as root through pkexec; the
// installation fails when pkexec is not available. A directory whose marker says the package
// manager installed it is never replaced. Throws UpdateError.
void install_archive(std::string_view archive, const std::filesystem::path& install_dir,
                     const InstallSettings& settings);

}  // namespace kivo::updater

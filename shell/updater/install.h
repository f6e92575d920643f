#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
  // False forces the two-rename swap that file systems without exchange get.
  bool exchange = true;
};

// Replaces `install_dir` with the contents of a verified gzip tar archive: the archive is unpacked
// into a directory beside `install_dir`, checked, and exchanged with `install_dir` in one step
// (replace_directory); if anything fails before that, `install_dir` is left as it was. Where the
// parent directory is not writable the archive is unpacked in the temporary directory and the
// helper copies and swaps it as root through pkexec, or the installation fails when pkexec is not
// available. A directory whose marker says the package manager installed it is never replaced.
// Throws UpdateError.
void install_archive(std::string_view archive, const std::filesystem::path& install_dir,
                     const InstallSettings& settings);

// The command that pkexec runs as root when the parent of `install_dir` is not writable: the
// helper copies the unpacked `staged` tree next to `install_dir` and swaps it in the same way,
// provided it carries `version`. Exits with 0 only when the new version is in place.
std::vector<std::string> privileged_swap_command(const std::filesystem::path& helper,
                                                 const std::filesystem::path& install_dir,
                                                 const std::filesystem::path& staged,
                                                 const std::string& version);

}  // namespace kivo::updater

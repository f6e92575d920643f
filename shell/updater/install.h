#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::updater {

// Called at each step of an installation with the step's name ("unpacked" once the new
// directory is staged, "backed-up" once the old one has been moved aside); a test that throws
// from it simulates a failure at that point.
using StepHook = std::function<void(std::string_view step)>;

// Installed into the application directory by `cmake --install` and carried by every release
// archive. A directory without it (the build tree, /usr/bin, ...) is never replaced.
inline constexpr const char* kApplicationDirMarker = "kivo-messenger.appdir";

// Replaces `install_dir` with the contents of a verified gzip tar archive. The archive is
// unpacked into a directory beside `install_dir`, the old directory is renamed aside, the new one
// renamed into its place and only then is the old one removed; if anything fails before that the
// old directory is put back and `install_dir` is left as it was. Where the parent directory is not
// writable the swap runs through pkexec, or fails when pkexec is not available. Throws UpdateError.
void install_archive(std::string_view archive, const std::filesystem::path& install_dir,
                     const StepHook& hook = {});

// The command that pkexec runs as root when the parent of `install_dir` is not writable: it copies
// the unpacked `staged` tree next to `install_dir` and swaps it in the same way, restoring the old
// directory on failure. Exits with 0 only when the new version is in place.
std::vector<std::string> privileged_swap_command(const std::filesystem::path& install_dir,
                                                 const std::filesystem::path& staged);

}  // namespace kivo::updater

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::updater {

// Called at each step of an installation with the step's name: "staging" once the directory that
// receives the new version exists, "unpacked" once it holds the whole checked new version,
// "backed-up" (only where the file system cannot exchange two directories) once the old directory
// has been moved aside, "swapped" once the new version is in place and the old one not yet
// removed. A test that throws from it simulates a failure at that point; one that kills the
// process there simulates a crash.
using StepHook = std::function<void(std::string_view step)>;

// Installed into the application directory by `cmake --install` and carried by every release
// archive. A directory without it (the build tree, /usr/bin, ...) is never replaced. Its line
// "version X.Y.Z" names the version the directory holds.
inline constexpr const char* kApplicationDirMarker = "kivo-messenger.appdir";

// The helper that performs the swap as root through pkexec; it lies beside the executable.
inline constexpr const char* kPrivilegedHelperName = "kivo-messenger-swap";

// The version named by `dir`'s marker, or nullopt when it has no marker or the marker names none.
std::optional<std::string> directory_version(const std::filesystem::path& dir);

// A fresh, empty directory reserved under `pattern` (which ends in XXXXXX). Throws UpdateError.
std::filesystem::path make_unique_directory(const std::filesystem::path& pattern);

// What a replacement must satisfy besides being an application directory.
struct ReplacementRule {
  // The exact version the new directory must name (the one the signature vouches for); empty
  // where it is not known.
  std::string version;
  // The new version must be newer than this one (the running version), when given, and in any case
  // newer than the version the installed directory names.
  std::string newer_than;
  StepHook step_hook;
  // False forces the two-rename swap that file systems without exchange get, so tests reach it.
  bool exchange = true;
};

// Throws UpdateError unless `fresh` is an application directory that satisfies `rule` against the
// directory it would replace.
void check_replacement(const std::filesystem::path& fresh, const std::filesystem::path& install_dir,
                       const ReplacementRule& rule);

// Replaces `install_dir` with a directory that `fill` writes. Holds the installation lock (see
// recover_installation) throughout, first repairs what an interrupted installation left, then
// fills a new directory beside `install_dir`, checks it against `rule` and exchanges it with
// `install_dir` in one step, so that `install_dir` always holds a whole version, old or new. The
// old tree is removed last. A failure before the exchange, or a throwing step hook, leaves the old
// directory in place and nothing beside it. Throws UpdateError.
void replace_directory(const std::filesystem::path& install_dir,
                       const std::function<void(const std::filesystem::path& fresh)>& fill,
                       const ReplacementRule& rule);

// Repairs what a killed installation left beside `install_dir`: when `install_dir` is missing, the
// backup of the old version (or, failing that, a marked staged directory) is moved back in; then
// every `.<name>.new-*` and `.<name>.old-*` directory beside it is removed. Does nothing while
// another installation holds the lock, and nothing to a directory without the marker. Never
// throws: it runs at start-up, where a failure must not keep the application from starting.
void recover_installation(const std::filesystem::path& install_dir);

// Where to run the application from: `install_dir`, or, while a killed installation has left it
// missing and nobody has put it back yet (recover_installation needs write access beside it), the
// whole copy that recovery would put back. Never throws.
std::filesystem::path runnable_installation(const std::filesystem::path& install_dir);

// The installation that `running_dir` (the running executable's directory) belongs to: the
// directory itself, or, when the process was started from a backup or staged copy that a killed
// installation left, the directory that copy belongs in.
std::filesystem::path installation_of(const std::filesystem::path& running_dir);

}  // namespace kivo::updater

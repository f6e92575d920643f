#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::updater {

enum class EntryKind { regular, directory, symlink, hardlink, other };

// Why an archive entry may not be unpacked into the staging directory, or nullopt when it may.
// `path` is the entry's name in the archive; `link_target` is the symlink's target, or for a hard
// link the archive name it links to.
std::optional<std::string> entry_refusal(std::string_view path, EntryKind kind,
                                         std::string_view link_target);

// Unpacks a gzip-compressed tar archive into `destination`, an existing empty directory. Entries
// are taken relative to the archive's root ("./" prefixes allowed). Any refused entry, or an
// archive that cannot be read to its end, fails the whole unpacking with UpdateError; the caller
// discards the partly filled directory.
void unpack_archive(std::string_view archive, const std::filesystem::path& destination);

}  // namespace kivo::updater

/*
 * Unpacks a gzip-compressed tar archive held in memory into an existing directory. Each entry's
 * name, kind and link target pass entry_refusal before anything is written for it, then the entry
 * goes to a TreeWriter, with file contents copied block by block. After the last entry the
 * writer's finish sets directory modes and times, and check_links_resolve_inside examines the
 * links on disk. A failure at any stage throws and leaves what was already written, so the caller
 * must discard the destination.
 */
#include "shell/updater/unpack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "shell/updater/error.h"
#include "shell/updater/tree_writer.h"

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// Empty parts and "." are dropped, so "./a//b/" gives "a" and "b", and "./" gives nothing, which
// stands for the root. ".." is kept for the callers to judge. The parts are views into `path` and
// must not outlive it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A name inside the archive that stays inside the destination: relative and without "..".
std::optional<std::string> name_refusal(std::string_view path, std::string_view what) {
  if (path.starts_with('/')) return std::string(what) + " is an absolute path";
  // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
  // would stay inside.
  for (std::string_view part : components(path)) {
    if (part == "..") return std::string(what) + " climbs out with \"..\"";
  }
  return std::nullopt;
}

struct ReadCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

EntryKind kind_of(archive_entry* entry) {
  // Tested before the file type because libarchive keeps the hard link target in a field of its
  // own, beside the type.
  if (archive_entry_hardlink(entry) != nullptr) return EntryKind::hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryKind::regular;
    case AE_IFDIR:
      return EntryKind::directory;
    case AE_IFLNK:
      return EntryKind::symlink;
    default:
      return EntryKind::other;
  }
}

// pwrite may take fewer bytes than asked: if 4096 of 10000 are written, the loop goes on with 5904
// bytes at offset + 4096. Writing at explicit offsets leaves gaps between blocks as holes that
// read as zeros.
bool write_all(int fd, const char* data, std::size_t size, la_int64_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

std::string joined(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Symlink chains can leave the tree even when every link looks fine on its own (a link to a link
// to "."), so once everything is on disk each link is resolved for real.
void check_links_resolve_inside(const fs::path& destination) {
  // The root is made canonical too, because the resolved links are compared with it and
  // `destination` may itself lead through a link.
  const fs::path root = fs::canonical(destination);
  // The iterator does not descend through links to directories by default, so the walk stays in
  // the tree and cannot loop.
  for (auto it = fs::recursive_directory_iterator(destination);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_symlink()) continue;
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(it->path(), ec);
    // With root /t/new, a link resolving to /t/x gives "../x" and is refused, while one resolving
    // to /t/new itself gives "." and is accepted.
    const auto rel = resolved.lexically_relative(root);
    if (ec || rel.empty() || *rel.begin() == "..") {
      throw UpdateError("archive entry " + it->path().lexically_relative(root).string() +
                        " links outside the application directory");
    }
  }
}

}  // namespace

// Returns the reason for refusing an entry, or nullopt to accept it. It works on the text alone
// without touching the disk: with "l" linking to "." and "x" to "l/..", both pass here, yet "x"
// really leads to the root's parent. Such chains are left to check_links_resolve_inside.
std::optional<std::string> entry_refusal(std::string_view path, EntryKind kind,
                                         std::string_view link_target) {
  if (auto refused = name_refusal(path, "entry")) return refused;
  switch (kind) {
    case EntryKind::regular:
    case EntryKind::directory:
      return std::nullopt;
    case EntryKind::hardlink:
      return name_refusal(link_target, "hard link target");
    case EntryKind::symlink: {
      if (link_target.empty()) return "symlink has no target";
      if (link_target.starts_with('/')) return "symlink points to an absolute path";
      // Resolve the target against the link's own directory without leaving the root.
      std::vector<std::string_view> at = components(path);
      // A link is resolved from the directory that holds it, so its own name goes first. A name
      // such as "./" has no components, and pop_back on an empty vector is undefined.
      if (!at.empty()) at.pop_back();
      // For a link "a/b/l", the target "../../c" goes from a/b through a to the root and ends at
      // c, so it passes; "../../../c" finds `at` empty at the third ".." and is refused.
      for (std::string_view part : components(link_target)) {
        if (part != "..") {
          at.push_back(part);
        } else if (at.empty()) {
          return "symlink points outside the application directory";
        } else {
          at.pop_back();
        }
      }
      return std::nullopt;
    }
    case EntryKind::other:
      return "entry is a device, pipe or socket";
  }
  return "entry of unknown kind";
}

void unpack_archive(std::string_view archive_bytes, const fs::path& destination) {
  const auto fail = [](archive* a, const std::string& what) {
    const char* detail = archive_error_string(a);
    throw UpdateError(what + (detail != nullptr ? std::string(": ") + detail : std::string()));
  };

  // The owning pointer frees the reader on every exit, including the throws below.
  std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
  // Only gzip and tar are enabled, so libarchive rejects its other formats at opening or at the
  // first header.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) !=
      ARCHIVE_OK) {
    fail(reader.get(), "the archive cannot be read");
  }
  TreeWriter writer(destination);

  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings count as corruption too: any status other than ARCHIVE_OK stops the unpacking.
    if (status != ARCHIVE_OK) fail(reader.get(), "the archive is corrupt");

    // `parts` below views this string, so it must live until the entry is finished. A null name
    // becomes an empty one, which only a directory entry may have.
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const EntryKind kind = kind_of(entry);
    const char* target = kind == EntryKind::hardlink  ? archive_entry_hardlink(entry)
                         : kind == EntryKind::symlink ? archive_entry_symlink(entry)
                                                      : nullptr;
    if (auto refused = entry_refusal(name, kind, target ? target : "")) {
      throw UpdateError("archive entry \"" + name + "\" refused: " + *refused);
    }
    const std::vector<std::string_view> parts = components(name);
    const auto mode = static_cast<mode_t>(archive_entry_perm(entry));
    const std::time_t mtime = archive_entry_mtime(entry);
    // TreeWriter takes an empty name as the root only in directory(); the other calls use the
    // name's last component, which must exist.
    if (parts.empty() && kind != EntryKind::directory) {
      throw UpdateError("the archive's root is not a directory");
    }
    switch (kind) {
      case EntryKind::directory:
        writer.directory(parts, mode, mtime);
        break;
      case EntryKind::symlink:
        writer.symlink(parts, target);
        break;
      case EntryKind::hardlink:
        writer.hardlink(parts, components(target));
        break;
      case EntryKind::regular: {
        const int fd = writer.create_file(parts);
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // Blocks come with their own offsets, and a sparse file's holes are skipped rather than
        // delivered. Until finish_file takes the descriptor, each failure path here has to close
        // it.
        while (true) {
          const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
          if (r == ARCHIVE_EOF) break;
          if (r != ARCHIVE_OK) {
            ::close(fd);
            fail(reader.get(), "the archive is corrupt");
          }
          if (!write_all(fd, static_cast<const char*>(block), size, offset)) {
            const int error = errno;
            ::close(fd);
            throw UpdateError("cannot write " + joined(parts) + ": " +
                              std::generic_category().message(error));
          }
        }
        writer.finish_file(fd, parts, mode, mtime, archive_entry_size(entry));
        break;
      }
      case EntryKind::other:
        // entry_refusal has already turned this kind away, so the case only completes the switch.
        throw UpdateError("archive entry \"" + name + "\" is of no kind that is unpacked");
    }
  }
  // Writing entries changes a directory's time and needs write permission, so this waits until the
  // archive is exhausted. The link check follows because a link may name an entry that comes later
  // in the archive.
  writer.finish();
  check_links_resolve_inside(destination);
}

}  // namespace kivo::updater

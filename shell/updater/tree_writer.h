#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::updater {

// Writes an unpacked tree below one root directory through directory file descriptors: no name
// is ever resolved through a symbolic link (every step is openat with O_NOFOLLOW), nothing that
// exists is overwritten, and no entry gets a setuid, setgid, sticky or world-writable bit, whatever
// the archive asked for. Names are lists of components relative to the root, already checked
// not to climb out of it. Throws UpdateError.
class TreeWriter {
 public:
  explicit TreeWriter(const std::filesystem::path& root);
  ~TreeWriter();
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  using Name = std::vector<std::string_view>;

  // The root itself when `name` is empty. A directory that already exists (made for an earlier
  // entry below it) only takes the mode.
  void directory(const Name& name, mode_t mode, std::time_t mtime);
  // A new regular file open for writing; the caller writes, then hands it to finish_file.
  int create_file(const Name& name);
  void finish_file(int fd, const Name& name, mode_t mode, std::time_t mtime, off_t size);
  void symlink(const Name& name, const std::string& target);
  void hardlink(const Name& name, const Name& target);
  // Gives the directories their modes and times, deepest first, once nothing more is written into
  // them (a read-only directory would otherwise refuse its own entries).
  void finish();

 private:
  struct PendingDirectory {
    std::vector<std::string> parts;
    mode_t mode;
    std::time_t mtime;
  };
  // An open descriptor of the directory that holds `name`'s last component; missing directories
  // on the way are made when `create` is set.
  int open_parent(const Name& name, bool create);
  void remember(const Name& name, mode_t mode, std::time_t mtime);

  int root_ = -1;
  std::vector<PendingDirectory> directories_;
};

// What an archive's mode becomes on disk: permission bits only, never set-id, sticky or
// writable by everyone.
constexpr mode_t safe_mode(mode_t mode) {
  return mode & 0775;
}

}  // namespace kivo::updater

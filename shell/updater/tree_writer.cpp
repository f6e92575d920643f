/*
 * Creates directories, files and links under an opened root, and postpones directory modes and
 * times until the whole tree exists. Each entry call first goes through open_parent, which walks
 * down from root_ one component at a time, then acts on the last component relative to that
 * descriptor. Directories are made with mode 0700 and noted in directories_. finish applies the
 * noted values, so it must come after the last entry. A file's descriptor passes from create_file
 * to the caller and back to finish_file, which closes it.
 */
#include "shell/updater/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "shell/updater/error.h"
#include "shell/updater/fd.h"

namespace kivo::updater {
namespace {

std::string joined(const TreeWriter::Name& name) {
  std::string out;
  for (std::string_view part : name) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out.empty() ? "." : out;
}

// The error number is a parameter because cleanup such as close can change errno before the
// message is built.
[[noreturn]] void fail(const std::string& what, const TreeWriter::Name& name, int error) {
  throw UpdateError("cannot " + what + " " + joined(name) + ": " +
                    std::generic_category().message(error));
}

// O_NOFOLLOW guards only the last component of a path, which is why open_parent opens one
// component per call.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void set_times(int fd, std::time_t mtime, const TreeWriter::Name& name) {
  // UTIME_OMIT leaves the access time as it is; only the modification time is set, in whole
  // seconds.
  const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  if (::futimens(fd, times) != 0) fail("set the time of", name, errno);
}

}  // namespace

TreeWriter::TreeWriter(const std::filesystem::path& root) {
  root_ = ::open(root.c_str(), kDirectoryFlags);
  if (root_ < 0) fail("open", {}, errno);
}

TreeWriter::~TreeWriter() {
  if (root_ >= 0) ::close(root_);
}

// The caller owns the returned descriptor. It starts as a duplicate of root_, so closing it never
// closes the root, and a name of zero or one component yields the root itself.
int TreeWriter::open_parent(const Name& name, bool create) {
  int fd = ::dup(root_);
  if (fd < 0) fail("open", {}, errno);
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    const std::string part(name[i]);
    int next = ::openat(fd, part.c_str(), kDirectoryFlags);
    if (next < 0 && errno == ENOENT && create) {
      const Name made(name.begin(), name.begin() + i + 1);
      if (::mkdirat(fd, part.c_str(), 0700) == 0) {
        // Time 0 means "leave the time alone" in finish. If the archive lists "a/b" before "a",
        // these defaults stand until the entry for "a" replaces them.
        remember(made, 0755, 0);
      } else if (errno != EEXIST) {
        const int error = errno;
        ::close(fd);
        fail("create the directory", made, error);
      }
      // After EEXIST the name may be something other than a directory, so it is opened with the
      // same flags and refused if it is a link or a file.
      next = ::openat(fd, part.c_str(), kDirectoryFlags);
    }
    const int error = errno;
    ::close(fd);
    if (next < 0) {
      // ELOOP or ENOTDIR: the name leads through a link or a file, which is never followed.
      fail("reach", name, error);
    }
    fd = next;
  }
  return fd;
}

void TreeWriter::remember(const Name& name, mode_t mode, std::time_t mtime) {
  // The components are copied because a Name only views the caller's string, which unpack_archive
  // replaces with each entry.
  const std::vector<std::string> parts(name.begin(), name.end());
  const auto it = std::find_if(directories_.begin(), directories_.end(),
                               [&](const PendingDirectory& d) { return d.parts == parts; });
  if (it != directories_.end()) {
    it->mode = mode;
    it->mtime = mtime;
  } else {
    directories_.push_back({parts, mode, mtime});
  }
}

void TreeWriter::directory(const Name& name, mode_t mode, std::time_t mtime) {
  if (!name.empty()) {
    const Fd parent(open_parent(name, true));
    const std::string leaf(name.back());
    // Mode 0700 keeps the directory writable for its owner while entries are added; the archive's
    // mode waits for finish.
    if (::mkdirat(parent.get(), leaf.c_str(), 0700) != 0) {
      const int error = errno;
      struct stat st {};
      if (error != EEXIST || ::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(st.st_mode)) {
        fail("create the directory", name, error);
      }
    }
  }
  remember(name, mode, mtime);
}

int TreeWriter::create_file(const Name& name) {
  const Fd parent(open_parent(name, true));
  const std::string leaf(name.back());
  // O_EXCL makes a second entry of the same name fail rather than overwrite the first, and a link
  // in that place is not followed.
  const int fd = ::openat(parent.get(), leaf.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("create", name, errno);
  return fd;
}

// Takes over fd and closes it on success and on failure, so the caller must not close it again.
// The time is set after the truncation, which could itself change it.
void TreeWriter::finish_file(int fd, const Name& name, mode_t mode, std::time_t mtime, off_t size) {
  const auto step = [&](bool done, const char* what) {
    if (done) return;
    const int error = errno;
    ::close(fd);
    fail(what, name, error);
  };
  // A sparse file's last hole is not written by its blocks.
  step(::ftruncate(fd, size) == 0, "write");
  // safe_mode keeps only the bits of 0775, so 04777 becomes 0775.
  step(::fchmod(fd, safe_mode(mode)) == 0, "set the mode of");
  const timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  step(::futimens(fd, times) == 0, "set the time of");
  if (::close(fd) != 0) fail("write", name, errno);
}

void TreeWriter::symlink(const Name& name, const std::string& target) {
  const Fd parent(open_parent(name, true));
  if (::symlinkat(target.c_str(), parent.get(), std::string(name.back()).c_str()) != 0) {
    fail("create the link", name, errno);
  }
}

void TreeWriter::hardlink(const Name& name, const Name& target) {
  // Nothing is created on the way to the target, so a link to a file that has not been unpacked
  // yet fails.
  const Fd target_parent(open_parent(target, false));
  const Fd parent(open_parent(name, true));
  // Without AT_SYMLINK_FOLLOW: a link to a symlink links the symlink itself.
  if (::linkat(target_parent.get(), std::string(target.back()).c_str(), parent.get(),
               std::string(name.back()).c_str(), 0) != 0) {
    fail("create the hard link", name, errno);
  }
}

void TreeWriter::finish() {
  // Deepest first, since a parent that loses its search permission could no longer be walked
  // through: "a/b" comes before "a", and the root, with no components, comes last.
  std::stable_sort(directories_.begin(), directories_.end(),
                   [](const PendingDirectory& a, const PendingDirectory& b) {
                     return a.parts.size() > b.parts.size();
                   });
  for (const PendingDirectory& dir : directories_) {
    const Name name(dir.parts.begin(), dir.parts.end());
    int fd = -1;
    if (name.empty()) {
      fd = ::dup(root_);
    } else {
      const Fd parent(open_parent(name, false));
      fd = ::openat(parent.get(), dir.parts.back().c_str(), kDirectoryFlags);
    }
    if (fd < 0) fail("open", name, errno);
    const Fd open_dir(fd);
    if (::fchmod(fd, safe_mode(dir.mode)) != 0) fail("set the mode of", name, errno);
    if (dir.mtime != 0) set_times(fd, dir.mtime, name);
  }
  directories_.clear();
}

}  // namespace kivo::updater

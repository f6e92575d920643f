/*
 * Carries out an installation on behalf of a less privileged process. The order in
 * install_signed_archive matters: the request is checked before its files are opened, the files
 * are copied into a PrivateDir, and the bytes read back from the copies are both verified and
 * unpacked from memory. Changes to the caller's files after the copying therefore have no effect.
 * The two command-line functions are the two ends of one fixed argument order.
 */
#include "shell/updater/privileged.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shell/config.h"
#include "shell/updater/error.h"
#include "shell/updater/fd.h"
#include "shell/updater/release.h"
#include "shell/updater/unpack.h"

namespace kivo::updater {
namespace {

namespace fs = std::filesystem;

// Larger than any release; only keeps a caller from filling the root file system or memory.
constexpr off_t kArchiveLimit = off_t{1} << 30;
// A signature file is four short lines; a longer file is refused while it is being copied.
constexpr off_t kSignatureLimit = 4096;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// write may take fewer bytes than offered, so the loop goes on with the rest. A result of 0 counts
// as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// A fresh directory only root may enter, removed with what it holds when the helper is done.
class PrivateDir {
 public:
  PrivateDir() : path_(make_unique_directory("/tmp/kivo-messenger-swap-XXXXXX")) {
    // Later steps work through this descriptor, so the mode and the copies go to the directory
    // opened here, whatever happens to its name.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0 || ::fchmod(fd_, S_IRWXU) != 0) {
      // Saved first because discard can overwrite errno. The clean-up is needed here since no
      // destructor runs for an object whose constructor throws.
      const int error = errno;
      discard();
      throw UpdateError("cannot prepare a private directory: " + errno_text(error));
    }
  }
  ~PrivateDir() { discard(); }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  // Copies the regular file at `source` in as `name` and answers the bytes of the copy, which
  // nobody else can change. A symbolic link at `source` is refused, not followed, and so is
  // anything that is not a regular file or is larger than `limit`.
  std::string take(const fs::path& source, const char* name, off_t limit) const {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
      throw UpdateError("cannot open " + source.string() + ": " + errno_text(errno));
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file that is read
    // below.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw UpdateError(source.string() + " is not a regular file");
    }
    // O_EXCL demands a new file, so each `name` can be taken only once per directory. It is opened
    // for reading too, because the answer comes from the copy.
    const Fd copy(
        ::openat(fd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (copy.get() < 0) {
      throw UpdateError(std::string("cannot copy ") + name + ": " + errno_text(errno));
    }
    off_t total = 0;
    char buffer[1 << 16];
    while (true) {
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw UpdateError("cannot read " + source.string() + ": " + errno_text(errno));
      if (got == 0) break;
      total += got;
      // Counts the bytes really read, since the file may grow meanwhile, and is tested before they
      // are written. A signature of exactly 4096 bytes still passes.
      if (total > limit) throw UpdateError(source.string() + " is larger than any release");
      if (!write_all(copy.get(), buffer, static_cast<std::size_t>(got))) {
        throw UpdateError(std::string("cannot copy ") + name + ": " + errno_text(errno));
      }
    }
    std::string bytes(static_cast<std::size_t>(total), '\0');
    // pread brings its own offset, so the file position left by the writes does not matter.
    // Reaching the end early is an error, and an empty file gives an empty string without a read.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t got =
          ::pread(copy.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw UpdateError(std::string("cannot read the copy of ") + name);
      done += static_cast<std::size_t>(got);
    }
    return bytes;
  }

 private:
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  fs::path path_;
  int fd_ = -1;
};

}  // namespace

void install_signed_archive(const PrivilegedRequest& request, const HelperIdentity& helper,
                            StepHook hook, bool exchange) {
  if (helper.public_key.empty()) {
    throw UpdateError("this helper was built without an update key, so it installs nothing");
  }
  const PublicKey key = update_key(helper.public_key);
  const fs::path own_dir = helper.own_dir.lexically_normal();
  // Compares normalised text without looking at the disk: /opt/./app equals /opt/app, but another
  // path that reaches the same directory through a symbolic link is refused.
  if (request.install_dir.lexically_normal() != own_dir) {
    throw UpdateError("the helper installs only into its own directory " + own_dir.string() +
                      ", not into " + request.install_dir.string());
  }
  if (config::installed_by_package(own_dir)) {
    throw UpdateError("updates for this copy come with the package manager");
  }

  const PrivateDir private_dir;
  const std::string signature_text =
      private_dir.take(request.signature, "release.minisig", kSignatureLimit);
  const std::string archive = private_dir.take(request.archive, "release.tar.gz", kArchiveLimit);
  // The platform comes from the helper's own build, while the version is the caller's and must
  // match the signed comment.
  verify_release(archive, parse_signature(signature_text), key, request.version, helper.platform);

  // newer_than is left unset because the request does not carry the running version; the new
  // version is still compared with the one the installed directory names.
  ReplacementRule rule;
  rule.version = request.version;
  rule.step_hook = std::move(hook);
  rule.exchange = exchange;
  replace_directory(
      own_dir,
      [&archive](const fs::path& fresh) {
        // mkdtemp's 0700 would keep the application from everyone but root; an archive that
        // carries its root directory's mode replaces this.
        fs::permissions(fresh, fs::perms(0755));
        unpack_archive(archive, fresh);
      },
      rule);
}

std::vector<std::string> privileged_install_command(const fs::path& helper,
                                                    const PrivilegedRequest& request) {
  // Must keep the order that parse_privileged_install_command reads. install_with_pkexec puts
  // pkexec in front of these five.
  return {helper.string(), request.install_dir.string(), request.archive.string(),
          request.signature.string(), request.version};
}

PrivilegedRequest parse_privileged_install_command(const std::vector<std::string>& args) {
  // Five includes the program's name, which may itself be missing, hence the fallback in the
  // message. Only the count is checked here; install_signed_archive judges the values.
  if (args.size() != 5) {
    throw UpdateError("usage: " + (args.empty() ? std::string(kPrivilegedHelperName) : args[0]) +
                      " INSTALL_DIR ARCHIVE SIGNATURE VERSION");
  }
  return {args[1], args[2], args[3], args[4]};
}

}  // namespace kivo::updater

/*
 * Serves a form's head, an open file and the form's tail as one run of bytes addressed by offset,
 * so an upload need not hold the file in memory. The descriptor and the size are fixed when the
 * file is opened, and reads keep no shared position, so a repeated attempt can start again on the
 * same open file.
 */
#include "shell/net/file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kivo::net {

std::shared_ptr<OpenFile> OpenFile::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  struct stat status {};
  // The check is made on the open descriptor, not the path, so it concerns the very file that will
  // be read.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "not a regular file";
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<OpenFile>(new OpenFile(fd, static_cast<std::uint64_t>(status.st_size)));
}

OpenFile::~OpenFile() {
  ::close(fd_);
}

std::optional<std::size_t> OpenFile::read_at(std::uint64_t offset, char* out,
                                             std::size_t length) const {
  for (;;) {
    const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
    // Zero means end of file and is a valid result; only a real error gives nullopt, and an
    // interrupted read is repeated.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<std::size_t> FramedFileBody::read_at(std::uint64_t offset, char* out,
                                                   std::size_t length) {
  std::size_t written = 0;
  // Advances offset along with written, so one call can run on from part to part. With a head of
  // 100 bytes, a read of 50 at offset 90 takes 10 from the head and 40 from the file's start.
  const auto copy = [&](const std::string& part, std::uint64_t at) {
    const std::size_t n = std::min<std::size_t>(length - written, part.size() - at);
    std::memcpy(out + written, part.data() + at, n);
    written += n;
    offset += n;
  };
  if (offset < head_.size()) copy(head_, offset);
  const std::uint64_t file_end = head_.size() + file_->size();
  if (written < length && offset >= head_.size() && offset < file_end) {
    // Capped at the size noted on opening, so a file that has grown since cannot push the tail out
    // of place.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - written, file_end - offset));
    const std::optional<std::size_t> got =
        file_->read_at(offset - head_.size(), out + written, wanted);
    if (!got) return std::nullopt;
    written += *got;
    offset += *got;
    // A short read leaves the rest for the next call; nothing read means the file shrank.
    if (*got < wanted) return written > 0 ? std::optional<std::size_t>(written) : std::nullopt;
  }
  if (written < length && offset >= file_end && offset < size()) copy(tail_, offset - file_end);
  return written;
}

}  // namespace kivo::net

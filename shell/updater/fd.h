#pragma once

#include <unistd.h>

namespace kivo::updater {

// Owns a file descriptor and closes it; the installers open everything through descriptors so
// that no path is looked up twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kivo::updater

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/net/http_client.h"

namespace kivo::net {

// A file opened for sending: its descriptor and the size it had when it was opened.
class OpenFile {
 public:
  // Opens a regular file for reading, refusing a symbolic link as its last component. Answers
  // the reason in `error` when it cannot.
  static std::shared_ptr<OpenFile> open(const std::string& path, std::string& error);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Up to `length` bytes from `offset`; nullopt on a read error.
  std::optional<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t length) const;

 private:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// A body of three parts: a head and a tail in memory around a file's content read from disk as it
// is sent. The file's size is the one it had when it was opened: a file that grew is cut there,
// one that shrank ends the transfer with an error rather than a short part.
class FramedFileBody final : public BodySource {
 public:
  FramedFileBody(std::string head, std::shared_ptr<const OpenFile> file, std::string tail)
      : head_(std::move(head)), file_(std::move(file)), tail_(std::move(tail)) {}

  std::uint64_t size() const override { return head_.size() + file_->size() + tail_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t length) override;

 private:
  const std::string head_;
  const std::shared_ptr<const OpenFile> file_;
  const std::string tail_;
};

}  // namespace kivo::net

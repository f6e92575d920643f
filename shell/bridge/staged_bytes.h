#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "shell/bridge/json.h"

namespace kivo::bridge {

// The member name of the object that stands for staged bytes inside a call's arguments:
// {"kivo:staged": <id>}.
inline constexpr std::string_view kStagedMarker = "kivo:staged";

// Bytes that the page sends ahead of a call, in pieces of base64 text, because a typed array does
// not cross the message channel as binary (it arrives as an object with one member per byte). The
// call then names them by id, and they take the marker's place as a binary JSON value, which the
// argument decoders read like an array of byte values. Used on the main thread only.
class StagedBytes {
 public:
  // At most this many buffers wait for their call; opening one more drops the oldest, so a page
  // that goes away halfway through a transfer cannot make them pile up.
  static constexpr std::size_t kMaxOpen = 8;
  // The largest buffer the host takes; a bigger one is refused before anything is sent.
  static constexpr std::uint64_t kMaxSize = std::uint64_t{512} << 20;

  // Opens a buffer that will hold `size` bytes, its memory taken now, and answers its id. Throws
  // CommandError with a text for the user when the size is too large or the memory cannot be had.
  std::uint64_t open(std::uint64_t size);

  // Appends the bytes of `base64` (standard alphabet, with padding) at `offset`, which must be
  // where the bytes received so far end. Throws CommandError for an unknown id, another offset,
  // text that is not base64 or more bytes than were announced.
  void append(std::uint64_t id, std::uint64_t offset, std::string_view base64);

  // Replaces every marker in `value` (at any depth) by its buffer, which must be complete, and
  // forgets the buffer. Throws CommandError for a marker of an unknown or incomplete buffer.
  void resolve(Json& value);

  std::size_t open_count() const { return buffers_.size(); }

 private:
  struct Buffer {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
  };

  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Buffer> buffers_;
};

}  // namespace kivo::bridge

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/json.h"

namespace kivo::bridge {

// The member name of the object that stands for staged bytes inside a call's arguments:
// {"kivo:staged": <id>}.
inline constexpr std::string_view kStagedMarker = "kivo:staged";

// Where the page POSTs the bytes, and the headers that carry the bridge's secret and their count.
inline constexpr std::string_view kStagedBytesPath = "/kivo-host/bytes";
inline constexpr std::string_view kStagedSecretHeader = "kivo-secret";
inline constexpr std::string_view kStagedLengthHeader = "kivo-length";

// Bytes that the page sends ahead of a call, as the raw body of one request to the app's scheme,
// because a typed array does not cross the message channel as binary (it arrives as an object with
// one member per byte). The call then names them by id, and they take the marker's place as a
// binary JSON value, which the argument decoders read like an array of byte values. Used on the
// main thread only.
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

  // Appends `bytes` to the buffer. Throws CommandError for an unknown id or more bytes than were
  // announced; the buffer is dropped then.
  void append(std::uint64_t id, std::string_view bytes);

  // Drops a buffer whose bytes will not all come; an unknown id is ignored.
  void discard(std::uint64_t id) { buffers_.erase(id); }

  // Replaces every marker in `value` (at any depth) by its buffer, which must be complete, and
  // forgets the buffer. Throws CommandError for a marker of an unknown or incomplete buffer.
  void resolve(Json& value);

  // Whether the buffer holds every byte announced; false for an unknown id.
  bool complete(std::uint64_t id) const {
    const auto it = buffers_.find(id);
    return it != buffers_.end() && it->second.bytes.size() == it->second.size;
  }

  std::size_t open_count() const { return buffers_.size(); }

  // The refusal of a call whose bytes did not all arrive.
  static std::string lost_transfer();

 private:
  struct Buffer {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes;
  };

  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Buffer> buffers_;
};

}  // namespace kivo::bridge

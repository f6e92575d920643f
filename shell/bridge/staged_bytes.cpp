/*
 * Keeps file content that arrives ahead of its call. open reserves a buffer and gives its id,
 * append fills it, and resolve moves the finished bytes into the call's arguments.
 */
#include "shell/bridge/staged_bytes.h"

#include <new>
#include <stdexcept>
#include <string>

#include "shell/bridge/errors.h"

namespace kivo::bridge {
namespace {

// Rounds to one decimal, with a comma, and drops a zero decimal: 1500000 bytes give 14 tenths,
// "1,4 МБ", and 512 MiB gives "512 МБ".
std::string megabytes(std::uint64_t size) {
  const std::uint64_t tenths = (size * 10 + 512 * 1024) / (1024 * 1024);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text + " МБ";
}

}  // namespace

std::string StagedBytes::lost_transfer() {
  return "Файл передан приложению не полностью: попробуйте ещё раз";
}

std::uint64_t StagedBytes::open(std::uint64_t size) {
  if (size > kMaxSize) {
    throw CommandError("Файл слишком большой: " + megabytes(size) + ", можно не больше " +
                       megabytes(kMaxSize));
  }
  Buffer buffer;
  buffer.size = size;
  // Reserving comes before the eviction below, so a failed open costs no waiting buffer.
  try {
    buffer.bytes.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw CommandError("Не хватает памяти для файла размером " + megabytes(size));
  } catch (const std::length_error&) {
    throw CommandError("Не хватает памяти для файла размером " + megabytes(size));
  }
  while (buffers_.size() >= kMaxOpen) buffers_.erase(buffers_.begin());
  // Ids only grow, so the map's first entry is the oldest, which the eviction above relies on.
  const std::uint64_t id = next_id_++;
  buffers_.emplace(id, std::move(buffer));
  return id;
}

void StagedBytes::append(std::uint64_t id, std::string_view bytes) {
  const auto it = buffers_.find(id);
  if (it == buffers_.end()) throw CommandError(lost_transfer());
  // The held bytes never exceed size, so the unsigned subtraction below cannot wrap. With 10
  // announced and 8 held, a chunk of 2 completes the buffer and a chunk of 3 drops it.
  Buffer& buffer = it->second;
  // Never more than the announced size: the memory was taken for that, and growing past it would
  // copy the whole buffer.
  if (bytes.size() > buffer.size - buffer.bytes.size()) {
    buffers_.erase(it);
    throw CommandError(lost_transfer());
  }
  buffer.bytes.insert(buffer.bytes.end(), bytes.begin(), bytes.end());
}

void StagedBytes::resolve(Json& value) {
  if (value.is_array()) {
    for (Json& element : value) resolve(element);
    return;
  }
  if (!value.is_object()) return;
  // An object with a second member, or with a negative id, is no marker and is walked like any
  // other.
  if (value.size() == 1 && value.begin().key() == kStagedMarker &&
      value.begin().value().is_number_unsigned()) {
    const auto it = buffers_.find(value.begin().value().get<std::uint64_t>());
    // A buffer opened for 0 bytes is complete without any append.
    if (it == buffers_.end() || it->second.bytes.size() != it->second.size) {
      throw CommandError(lost_transfer());
    }
    std::vector<std::uint8_t> bytes = std::move(it->second.bytes);
    // Each buffer serves one marker: a second marker with the same id throws.
    buffers_.erase(it);
    value = Json::binary(std::move(bytes));
    return;
  }
  for (auto& member : value.items()) resolve(member.value());
}

}  // namespace kivo::bridge

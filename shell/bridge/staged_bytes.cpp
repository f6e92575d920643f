#include "shell/bridge/staged_bytes.h"

#include <new>
#include <stdexcept>
#include <string>

#include <sodium.h>

#include "shell/bridge/errors.h"

namespace kivo::bridge {
namespace {

std::string megabytes(std::uint64_t size) {
  const std::uint64_t tenths = (size * 10 + 512 * 1024) / (1024 * 1024);
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text + " МБ";
}

std::string lost_transfer() {
  return "Файл передан приложению не полностью: попробуйте ещё раз";
}

}  // namespace

std::uint64_t StagedBytes::open(std::uint64_t size) {
  if (size > kMaxSize) {
    throw CommandError("Файл слишком большой: " + megabytes(size) + ", можно не больше " +
                       megabytes(kMaxSize));
  }
  Buffer buffer;
  buffer.size = size;
  try {
    buffer.bytes.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw CommandError("Не хватает памяти для файла размером " + megabytes(size));
  } catch (const std::length_error&) {
    throw CommandError("Не хватает памяти для файла размером " + megabytes(size));
  }
  while (buffers_.size() >= kMaxOpen) buffers_.erase(buffers_.begin());
  const std::uint64_t id = next_id_++;
  buffers_.emplace(id, std::move(buffer));
  return id;
}

void StagedBytes::append(std::uint64_t id, std::uint64_t offset, std::string_view base64) {
  const auto it = buffers_.find(id);
  if (it == buffers_.end()) throw CommandError(lost_transfer());
  Buffer& buffer = it->second;
  std::vector<std::uint8_t>& bytes = buffer.bytes;
  if (offset != bytes.size()) throw CommandError(lost_transfer());
  // Never more than the announced size: the memory was taken for that, and growing past it would
  // copy the whole buffer.
  const std::size_t room = static_cast<std::size_t>(buffer.size) - bytes.size();
  const std::size_t at = bytes.size();
  const std::size_t most = base64.size() / 4 * 3;
  bytes.resize(at + std::min(room, most));
  std::size_t written = 0;
  const char* end = nullptr;
  const int status =
      sodium_base642bin(bytes.data() + at, bytes.size() - at, base64.data(), base64.size(), nullptr,
                        &written, &end, sodium_base64_VARIANT_ORIGINAL);
  if (status != 0 || end != base64.data() + base64.size()) {
    buffers_.erase(it);
    throw CommandError(lost_transfer());
  }
  bytes.resize(at + written);
}

void StagedBytes::resolve(Json& value) {
  if (value.is_array()) {
    for (Json& element : value) resolve(element);
    return;
  }
  if (!value.is_object()) return;
  if (value.size() == 1 && value.begin().key() == kStagedMarker &&
      value.begin().value().is_number_unsigned()) {
    const auto it = buffers_.find(value.begin().value().get<std::uint64_t>());
    if (it == buffers_.end() || it->second.bytes.size() != it->second.size) {
      throw CommandError(lost_transfer());
    }
    std::vector<std::uint8_t> bytes = std::move(it->second.bytes);
    buffers_.erase(it);
    value = Json::binary(std::move(bytes));
    return;
  }
  for (auto& member : value.items()) resolve(member.value());
}

}  // namespace kivo::bridge

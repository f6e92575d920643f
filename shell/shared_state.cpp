#include "shell/shared_state.h"

#include <mutex>

#include <sodium.h>

namespace kivo {

void TokenSlot::set(std::string_view token) {
  std::unique_lock lock(mutex_);
  // Into the memory the last token had: a session stores the same token again and again.
  token_.assign(token);
}

std::string TokenSlot::get() const {
  std::shared_lock lock(mutex_);
  return token_;
}

bool PortCell::publish(std::uint16_t port) {
  std::uint16_t expected = 0;
  return port != 0 && port_.compare_exchange_strong(expected, port, std::memory_order_acq_rel);
}

TokenSlot& session_token() {
  static TokenSlot* const slot = new TokenSlot();
  return *slot;
}

PortCell& media_proxy_port() {
  static PortCell* const cell = new PortCell();
  return *cell;
}

const std::string& media_proxy_key() {
  static const std::string key = [] {
    if (sodium_init() < 0) std::abort();
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return std::string(hex);
  }();
  return key;
}

}  // namespace kivo

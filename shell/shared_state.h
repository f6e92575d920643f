#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

namespace kivo {

// The session token the host uses for its own requests. Writers take the write lock and readers
// the read lock, each only while the text is copied.
class TokenSlot {
 public:
  void set(std::string_view token);
  std::string get() const;

 private:
  mutable std::shared_mutex mutex_;
  std::string token_;
};

// A port number that is written once and read without locking.
class PortCell {
 public:
  // Stores the port unless one is already stored; returns whether this call stored it.
  bool publish(std::uint16_t port);
  // The stored port, or 0 while none is stored.
  std::uint16_t get() const { return port_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint16_t> port_{0};
};

TokenSlot& session_token();
PortCell& media_proxy_port();

// Random per-launch key (32 lowercase hex digits) that every media proxy request must carry, so
// that only the app's own page can use the proxy.
const std::string& media_proxy_key();

}  // namespace kivo

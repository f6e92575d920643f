#pragma once

#include <functional>
#include <string>

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace kivo::platform {

// Follows whether the desktop has a network, as a GNetworkMonitor reports it, and says so only
// when that changes: the monitor's `network-changed` also fires for every route or address that
// comes and goes while the answer stays the same. Main thread only (the signal arrives on the
// thread-default main context of the thread that made the monitor).
class NetworkMonitor {
 public:
  // `monitor`: usually g_network_monitor_get_default(); held until destruction.
  NetworkMonitor(GNetworkMonitor* monitor, std::function<void(bool available)> on_change);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  bool available() const { return available_; }

 private:
  static void on_network_changed(GNetworkMonitor* monitor, int available, void* data);

  GNetworkMonitor* monitor_;
  std::function<void(bool)> on_change_;
  bool available_;
  unsigned long handler_;
};

// The detail of the page's `kivo-network` event: {"available": true|false}.
std::string network_event_detail(bool available);

}  // namespace kivo::platform

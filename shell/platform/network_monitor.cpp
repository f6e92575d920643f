#include "shell/platform/network_monitor.h"

#include <utility>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

namespace kivo::platform {

NetworkMonitor::NetworkMonitor(GNetworkMonitor* monitor, std::function<void(bool)> on_change)
    : monitor_(G_NETWORK_MONITOR(g_object_ref(monitor))),
      on_change_(std::move(on_change)),
      available_(g_network_monitor_get_network_available(monitor) != FALSE),
      handler_(g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), this)) {
}

NetworkMonitor::~NetworkMonitor() {
  g_signal_handler_disconnect(monitor_, handler_);
  g_object_unref(monitor_);
}

void NetworkMonitor::on_network_changed(GNetworkMonitor*, int available, void* data) {
  auto* self = static_cast<NetworkMonitor*>(data);
  const bool now = available != FALSE;
  if (now == self->available_) return;
  self->available_ = now;
  if (self->on_change_) self->on_change_(now);
}

std::string network_event_detail(bool available) {
  return nlohmann::json{{"available", available}}.dump();
}

}  // namespace kivo::platform

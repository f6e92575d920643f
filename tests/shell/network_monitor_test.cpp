// The network monitor against a stand-in GNetworkMonitor whose answers the test sets, and the
// detail the page's `kivo-network` event carries.
#include "shell/platform/network_monitor.h"

#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// A GNetworkMonitor that reports what the test tells it to, nothing of the machine's network.
struct StandInMonitor {
  GObject parent;
  gboolean available;
};

struct StandInMonitorClass {
  GObjectClass parent_class;
};

enum : guint { kPropAvailable = 1, kPropMetered, kPropConnectivity };

static void stand_in_monitor_get_property(GObject* object, guint id, GValue* value,
                                          GParamSpec* spec) {
  auto* monitor = reinterpret_cast<StandInMonitor*>(object);
  switch (id) {
    case kPropAvailable:
      g_value_set_boolean(value, monitor->available);
      break;
    case kPropMetered:
      g_value_set_boolean(value, FALSE);
      break;
    case kPropConnectivity:
      g_value_set_enum(
          value, monitor->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void stand_in_monitor_class_init(StandInMonitorClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->get_property = stand_in_monitor_get_property;
  g_object_class_override_property(object_class, kPropAvailable, "network-available");
  g_object_class_override_property(object_class, kPropMetered, "network-metered");
  g_object_class_override_property(object_class, kPropConnectivity, "connectivity");
}

static void stand_in_monitor_init(StandInMonitor* monitor) {
  monitor->available = TRUE;
}

static void stand_in_monitor_iface_init(GNetworkMonitorInterface*) {}

static gboolean stand_in_initable_init(GInitable*, GCancellable*, GError**) {
  return TRUE;
}

static void stand_in_initable_iface_init(GInitableIface* iface) {
  iface->init = stand_in_initable_init;
}

G_DEFINE_TYPE_WITH_CODE(StandInMonitor, stand_in_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, stand_in_initable_iface_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR,
                                                  stand_in_monitor_iface_init))

namespace {

// Sets what the monitor answers and emits its signal, as GIO's monitors do on any change of
// routes, whether or not availability changed.
void report(GNetworkMonitor* monitor, bool available) {
  reinterpret_cast<StandInMonitor*>(monitor)->available = available;
  g_signal_emit_by_name(monitor, "network-changed", available ? TRUE : FALSE);
}

TEST(NetworkMonitor, TellsOnlyChangesOfAvailabilityStartingFromWhatTheMonitorSaidFirst) {
  auto* monitor = G_NETWORK_MONITOR(g_object_new(stand_in_monitor_get_type(), nullptr));
  std::vector<bool> told;
  {
    kivo::platform::NetworkMonitor watcher(monitor,
                                           [&told](bool available) { told.push_back(available); });
    EXPECT_TRUE(watcher.available());
    // Route changes with the network still up say nothing; each change of availability is told
    // once, however often the monitor repeats it.
    for (const bool available : {true, true, false, false, false, true, true, false}) {
      report(monitor, available);
    }
    EXPECT_FALSE(watcher.available());
  }
  EXPECT_EQ(told, (std::vector<bool>{false, true, false}));
  // Gone, the watcher no longer listens.
  report(monitor, true);
  EXPECT_EQ(told.size(), 3u);
  g_object_unref(monitor);
}

TEST(NetworkMonitor, AMonitorThatStartsOfflineTellsTheNetworkComingBack) {
  auto* monitor = G_NETWORK_MONITOR(g_object_new(stand_in_monitor_get_type(), nullptr));
  reinterpret_cast<StandInMonitor*>(monitor)->available = FALSE;
  std::vector<bool> told;
  kivo::platform::NetworkMonitor watcher(monitor,
                                         [&told](bool available) { told.push_back(available); });
  EXPECT_FALSE(watcher.available());
  report(monitor, false);
  report(monitor, true);
  EXPECT_EQ(told, std::vector<bool>{true});
  g_object_unref(monitor);
}

TEST(NetworkEventDetail, IsAnObjectWithTheAvailability) {
  for (const bool available : {true, false}) {
    const auto detail = nlohmann::json::parse(kivo::platform::network_event_detail(available));
    EXPECT_EQ(detail, (nlohmann::json{{"available", available}}));
  }
}

}  // namespace

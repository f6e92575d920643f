#pragma once

#include <stdexcept>
#include <string>

#include <gio/gio.h>

namespace kivo::testing {

// A connection of its own to the session bus, apart from the process's shared one: a stand-in
// desktop service (a file manager, a dock) talks to the code under test over the bus as another
// program would. The caller owns it.
inline GDBusConnection* new_session_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  return connection;
}

}  // namespace kivo::testing

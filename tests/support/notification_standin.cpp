// A stand-in desktop notification service for tests: it owns org.freedesktop.Notifications on the
// session bus, shows nothing, and appends every call it gets to a file as one JSON object a line.
// A test drives it like a user through its own interface app.kivo.TestNotifications at
// /app/kivo/TestNotifications: Invoke(u id, s action) clicks a notification (ActivationToken,
// ActionInvoked, then NotificationClosed with reason 2), Dismiss(u id) closes it (reason 2).
//
//   kivo-test-notifications --record FILE [--refuse | --silent] [--plain]
//
// --refuse answers every Notify with an error, --silent never answers it, --plain leaves
// body-markup out of the capabilities. "ready" on stdout says the name is owned.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

namespace {

// GDBus checks a call's method name and argument types against this text before on_method runs,
// which is why the handlers unpack with fixed format strings and no type checks of their own. The
// order of the two interfaces matters too: on_bus picks them by index, 0 for the notification
// service and 1 for the test control.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="app.kivo.TestNotifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>)XML";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControlPath = "/app/kivo/TestNotifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// One instance lives on main's stack and is handed by pointer to the bus callbacks. Those run on
// the main loop, one at a time, so the fields need no lock.
struct Server {
  std::string record_file;
  bool refuse = false;
  bool silent = false;
  bool plain = false;
  // Raised before use, so the first notification gets id 1 and 0 stays free to mean "replaces
  // nothing" in replaces_id.
  guint32 last_id = 0;
  // Ids that were answered and not closed since. Taking an id out of this set is what permits its
  // NotificationClosed, so one notification is not reported closed twice.
  std::set<guint32> open;
  GDBusNodeInfo* node = nullptr;
  GMainLoop* loop = nullptr;
};

// Opens and closes the file on each call, so the line has left the stream's buffer when this
// returns and a test reading the file meanwhile can find it.
void record(const Server& server, const nlohmann::json& call) {
  std::ofstream out(server.record_file, std::ios::app);
  out << call.dump() << '\n';
}

// Strings, bytes, booleans and int32 values become the matching JSON type. Other types are kept as
// GVariant text with the type written out, so a uint32 of 7 is recorded as the string "uint32 7".
nlohmann::json hint_value(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  // gboolean is an int; without the cast the JSON would hold 1 or 0 instead of true or false.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return bool(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  gchar* text = g_variant_print(value, TRUE);
  nlohmann::json printed = text;
  g_free(text);
  return printed;
}

// The null destination broadcasts the signal to whoever listens. A floating GVariant passed as
// parameters is consumed, so callers free nothing.
void emit(GDBusConnection* bus, const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, name, parameters, nullptr);
}

// The erase doubles as the check: an unknown or already closed id removes nothing and sends no
// signal.
void close_by_user(Server& server, GDBusConnection* bus, guint32 id) {
  if (server.open.erase(id) == 0) return;
  emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 2u));
}

void on_notify(Server& server, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *app_name, *app_icon, *summary, *body;
  guint32 replaces_id = 0;
  gint32 expire_timeout = 0;
  GVariantIter *actions_iter, *hints_iter;
  // The "&s" strings point into parameters and must not be freed, while the two iterators are
  // allocated here and must be.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &replaces_id, &app_icon, &summary,
                &body, &actions_iter, &hints_iter, &expire_timeout);
  nlohmann::json call = {{"method", "Notify"},
                         {"app_name", app_name},
                         {"replaces_id", replaces_id},
                         {"app_icon", app_icon},
                         {"summary", summary},
                         {"body", body},
                         {"expire_timeout", expire_timeout}};
  call["actions"] = nlohmann::json::array();
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions_iter, "&s", &action)) call["actions"].push_back(action);
  g_variant_iter_free(actions_iter);
  call["hints"] = nlohmann::json::object();
  const gchar* hint = nullptr;
  GVariant* value = nullptr;
  // Unlike g_variant_iter_loop, this call hands over a new reference to the value each round,
  // hence the unref in the body. The hint name is only borrowed.
  while (g_variant_iter_next(hints_iter, "{&sv}", &hint, &value)) {
    call["hints"][hint] = hint_value(value);
    g_variant_unref(value);
  }
  g_variant_iter_free(hints_iter);
  // Checked before silent, so refusing wins if both flags are given. Both paths record the call
  // without an "id" key, because no id was handed out.
  if (server.refuse) {
    record(server, call);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               "notifications are switched off");
    return;
  }
  if (server.silent) {
    record(server, call);
    // Never answered: kept until the process ends.
    g_object_ref(invocation);
    return;
  }
  // The notification it replaces keeps its id while the service still shows it.
  const guint32 id =
      replaces_id != 0 && server.open.count(replaces_id) != 0 ? replaces_id : ++server.last_id;
  // With last_id 3 and ids 2 and 3 open, replacing 2 answers 2 and leaves the set as it was;
  // replacing a closed 1 answers 4, which is added here.
  server.open.insert(id);
  call["id"] = id;
  // Written before the answer, so a caller that has its id can already find the call in the file.
  record(server, call);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// Serves both registered objects and tells them apart by interface name. Each path must answer the
// invocation exactly once, apart from the silent Notify, or the caller waits until its timeout.
void on_method(GDBusConnection* bus, const gchar*, const gchar*, const gchar* interface,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer data) {
  Server& server = *static_cast<Server*>(data);
  const std::string name = method;
  if (std::strcmp(interface, "app.kivo.TestNotifications") == 0) {
    guint32 id = 0;
    if (name == "Invoke") {
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      // An id that is not open sends no signals, yet the call is still recorded and answered
      // below.
      if (server.open.count(id) != 0) {
        // The token goes out before the action, so the application already holds it when it
        // handles the click.
        emit(bus, "ActivationToken", g_variant_new("(us)", id, "kivo-test-activation"));
        emit(bus, "ActionInvoked", g_variant_new("(us)", id, action));
        close_by_user(server, bus, id);
      }
    } else {
      // Dismiss is the only other method this interface declares, so no name check is needed.
      g_variant_get(parameters, "(u)", &id);
      close_by_user(server, bus, id);
    }
    // The record holds the method and id but not the action. It is written after the signals and
    // before the answer, so it is in place once the test's call returns.
    record(server, {{"method", name}, {"id", id}});
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (name == "GetCapabilities") {
    GVariantBuilder capabilities;
    g_variant_builder_init(&capabilities, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&capabilities, "s", "actions");
    g_variant_builder_add(&capabilities, "s", "body");
    if (!server.plain) g_variant_builder_add(&capabilities, "s", "body-markup");
    // Building the tuple consumes the builder, so it needs no clearing.
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &capabilities));
  }
  if (name == "Notify") return on_notify(server, parameters, invocation);
  if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    record(server, {{"method", "CloseNotification"}, {"id", id}});
    // Closed on request: the service says so with reason 3.
    if (server.open.erase(id) != 0) {
      emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 3u));
    }
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // Only GetServerInformation is left here, since undeclared methods are turned away before this
  // handler.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(ssss)", "kivo-test-notifications", "KIVO", "1", "1.2"));
}

// The property getter and setter are null because neither interface declares a property.
const GDBusInterfaceVTable kVtable = {on_method, nullptr, nullptr, {}};

// g_bus_own_name runs this once it is connected and before it asks for the name, so both objects
// can take calls by the time "ready" is printed.
void on_bus(GDBusConnection* bus, const gchar*, gpointer data) {
  Server& server = *static_cast<Server*>(data);
  for (const auto& [path, index] : {std::pair{kPath, 0}, std::pair{kControlPath, 1}}) {
    GError* error = nullptr;
    if (g_dbus_connection_register_object(bus, path, server.node->interfaces[index], &kVtable,
                                          &server, nullptr, &error) == 0) {
      std::fprintf(stderr, "kivo-test-notifications: %s\n", error->message);
      g_error_free(error);
      g_main_loop_quit(server.loop);
    }
  }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Reached when the name belongs to another service and also when the bus connection cannot be made
// or is lost.
void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  std::fprintf(stderr, "kivo-test-notifications: cannot own %s\n", name);
  g_main_loop_quit(static_cast<Server*>(data)->loop);
}

// g_unix_signal_add runs this from the main loop and not inside the signal handler, so calling
// GLib here is allowed.
gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  Server server;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing --record without a file fails this test and ends up reported as an unknown
    // argument.
    if (arg == "--record" && i + 1 < argc) {
      server.record_file = argv[++i];
    } else if (arg == "--refuse") {
      server.refuse = true;
    } else if (arg == "--silent") {
      server.silent = true;
    } else if (arg == "--plain") {
      server.plain = true;
    } else {
      std::fprintf(stderr, "kivo-test-notifications: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (server.record_file.empty()) {
    std::fprintf(stderr,
                 "usage: kivo-test-notifications --record FILE [--refuse|--silent] [--plain]\n");
    return 2;
  }
  server.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  server.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, server.loop);
  g_unix_signal_add(SIGINT, quit, server.loop);
  // Without the do-not-queue flag the process would wait in line behind a running notification
  // service; with it, on_name_lost is called and the program ends.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name_acquired,
                                     on_name_lost, &server, nullptr);
  g_main_loop_run(server.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(server.loop);
  g_dbus_node_info_unref(server.node);
  return 0;
}
